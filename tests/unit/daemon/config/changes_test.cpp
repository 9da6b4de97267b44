/*
 * Turns the differences between two configs into short lines and compares the whole list, so that
 * content and order are pinned together. `changes` calls config_changes and visits each entry with
 * `describe`, whose lambdas give one text per kind of change. The first test gets its configs from
 * TOML through config_of; the second fills PeersConfig by hand and so needs no listen address or
 * secret file.
 */
#include "daemon/config/changes.h"

#include <gmock/gmock.h>

#include "base/overloaded.h"
#include "tests/unit/support/config_text.h"

namespace glanth {
namespace {

using testing::ElementsAre;

std::vector<std::string> changes(const Config& running, const Config& next) {
  const auto text = [](const FieldChange& c) { return fmt::format("{} {} > {}", c.field, c.from, c.to); };
  // std::visit needs an overload for every alternative of ConfigChange, so a new kind does not
  // compile here until it gets a text.
  const Overloaded describe{
      [](const ServiceAdded& c) { return fmt::format("+{} of {}", c.service, c.backends); },
      [](const ServiceRemoved& c) { return fmt::format("-{} of {}", c.service, c.backends); },
      [](const BackendAdded& c) { return fmt::format("{} +{}", c.service, c.backend); },
      [](const BackendRemoved& c) { return fmt::format("{} -{}", c.service, c.backend); },
      [&](const BackendChanged& c) { return fmt::format("{} {} {}", c.service, c.backend, text(c.change)); },
      [&](const ServiceChanged& c) { return fmt::format("{} {}", c.service, text(c.change)); },
      [](const CheckDefinitionChanged& c) { return fmt::format("{} resets {}", c.service, c.resets_state); },
      [](const PeerMemberAdded& c) { return fmt::format("+{}", c.peer); },
      [](const PeerMemberRemoved& c) { return fmt::format("-{}", c.peer); },
      [&](const PeersChanged& c) { return fmt::format("{} {}", text(c.change), c.applies); },
  };
  std::vector<std::string> lines;
  for (const ConfigChange& change : config_changes(running, next)) {
    lines.push_back(std::visit(describe, change));
  }
  return lines;
}

TEST(Changes, ServicesInNameOrderWithSettingsThenCheckThenBackends) {
  const Config running = config_of(R"([services]
    a = { check = "tcp", backends = ["10.0.0.1:1", "10.0.0.2:1"] }
    c = { check = "tcp", dns_ttl = "5s", backends = ["10.0.0.2:80", { addr = "10.0.0.3:80", site = "x" }] }
    d = { check = "tcp", backends = ["10.0.0.1:1"] })");
  // The new default interval reaches c, which goes from the built-in 2s to 1.5s. d pins 2s itself
  // and therefore shows no interval change.
  const Config next = config_of(R"(defaults.interval = "1500ms"
    [services]
    b = { check = "tcp", backends = ["10.0.0.1:1"] }
    d = { check = "tcp", backends = ["10.0.0.1:1"], interval = "2s", check_options.expect = "x" }
    [services.c]
    check = "tcp"
    timeout = "500ms"
    jitter = "0%"
    slow_start = "30s"
    backends = [{ addr = "10.0.0.3:80", drain = true, weight = 5 }, "10.0.0.10:80"])");
  EXPECT_THAT(changes(running, running), ElementsAre());
  EXPECT_THAT(changes(running, next),
              ElementsAre("-a of 2", "+b of 1", "c interval 2s > 1.5s", "c timeout 1s > 500ms",
                          "c jitter 0.1 > 0", "c slow_start 0ns > 30s", "c dns_ttl 5 > -", "c resets false",
                          "c +10.0.0.10:80", "c -10.0.0.2:80", "c 10.0.0.3:80 weight 1 > 5",
                          "c 10.0.0.3:80 site x > -", "c 10.0.0.3:80 drain false > true", "d resets true"));
}

TEST(Changes, PeersOnlyWhenBothHaveThem) {
  const auto member = [](uint16_t port) { return SocketAddress{.port = port}; };
  const Config running{.peers = PeersConfig{.members = {member(1), member(2)}}};
  // Port 2 is in both groups and stays unmentioned.
  const Config next{.peers = PeersConfig{.members = {member(3), member(2)},
                                         .previous_secret_file = "/old",
                                         .cipher = PeerCipher::Aes256Gcm}};
  EXPECT_THAT(changes(running, next),
              ElementsAre("-0.0.0.0:1", "+0.0.0.0:3", "cipher chacha20-poly1305 > aes-256-gcm now",
                          "previous_secret_file - > /old next_start"));
  // With peers on one side only there is nothing to compare, so turning the section on yields no
  // line.
  EXPECT_THAT(changes(Config(), next), ElementsAre());
}

}  // namespace
}  // namespace glanth
