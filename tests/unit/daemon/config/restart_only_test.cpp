/*
 * Checks which changed settings a running daemon refuses to take over without a restart.
 * refused_keys compares the running Config with new TOML, which it passes on as a raw table and,
 * if it validates, as a Config too, and joins the refused keys into one string.
 */
#include "daemon/config/restart_only.h"

#include <gtest/gtest.h>

#include "tests/unit/support/config_text.h"

namespace glanth {
namespace {

std::string refused_keys(const Config& running, std::string_view toml) {
  const auto next = validate_text(toml);
  std::vector<std::string> keys;
  // The null pointer stands for a text that did not validate. store and peers.listen are still
  // judged then, from the table alone.
  for (const ConfigProblem& problem :
       restart_only_problems(running, table_of(toml), next ? &*next : nullptr)) {
    keys.push_back(problem.key);
  }
  return join(keys, " ");
}

TEST(RestartOnly, RefusesRealChangesAndLeavesInvalidValuesToTheValidation) {
  struct Case {
    const char* running;
    const char* next;
    const char* refused;
  };
  // An equal path in another spelling is no change, nor is 65536KiB against the default of 64MiB.
  // Listen addresses in another order are one.
  const Case cases[] = {
      {"store.path = '/a/b'", "store = { path = '/a/.//b/', map_size = '65536KiB' }", ""},
      {"store.path = '/a/b'", "store.path = 'a/b'", "store"},
      {"store.sync = true", "store = { sync = false, x = 1 }", ""},
      {"[dns]", "dns = { listen = ['127.0.0.1:5300'], zone = 'other' }", ""},
      {"dns.listen = ['[::1]:1', '[::1]:2']", "dns.listen = ['[::1]:2', '[::1]:1']", "dns.listen"},
      {"[dns]\n[metrics]", "dns = 1\nmetrics.listen = []", ""},
      {"metrics.allow = ['::/0']", "[dns]", "dns.listen metrics.listen"},
      {"[metrics]", "metrics.allow = ['::/0']\nlog.format = 'json'", "metrics.allow log.format"},
      {"[metrics]", "metrics.allow = ['::/0']\nlog.format = 'json'\nstore.sync = true\nx = 1", "store"},
      {"", "peers.listen = '[::1]:1'", "peers.listen"},
      {"", "peers.listen = 'nowhere'", ""},
  };
  for (const auto& [running, next, refused] : cases) {
    EXPECT_EQ(refused_keys(config_of(running), next), refused) << next;
  }

  const Config in_group{.peers = PeersConfig{.listen = SocketAddress::parse("[::1]:1").value()}};
  EXPECT_EQ(refused_keys(in_group, "peers.listen = '[0::1]:1'"), "");
  EXPECT_EQ(refused_keys(in_group, "peers.listen = '[::1]:2'"), "peers.listen");
  // Dropping the section altogether counts as a change of peers.listen.
  EXPECT_EQ(refused_keys(in_group, ""), "peers.listen");
}

}  // namespace
}  // namespace glanth
