/*
 * Pins the exact wording of the status text. The rendering tests fill a StoreStatus in memory and
 * pass kNow as the current time, so ages come out exact. with_backend builds a small status with
 * one service row; peer_lines adds peer data to it as JSON, renders the whole view and keeps the
 * lines about peers.
 */
#include "daemon/commands/status/text_view.h"

#include <gmock/gmock.h>

#include "base/json_parser.h"
#include "daemon/commands/status/backend_history.h"
#include "daemon/commands/status/header.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

// Milliseconds: kNow - 3000 below reads as 3.0s ago.
constexpr uint64_t kNow = 1'700'000'000'000;

StoreStatus with_backend(BackendRecord backend) {
  return {.heartbeat = kNow, .services = {{.name = "api", .backends = {std::move(backend)}}}};
}

Lines peer_lines(std::string_view members, std::string_view more = {}) {
  StoreStatus status = with_backend({.id = "10.0.0.1:80"});
  // The doubled braces are fmt's escapes for literal ones. The second placeholder lands right
  // behind the members array, so `more` must be empty or begin with a comma.
  const std::string peers = fmt::format(
      R"({{"listen":"10.1.0.9:1","digest_mismatch":[],"disagreements":[],"members":[{}]{}}})", members, more);
  status.peers = *parse_json(peers).value().as<Table>();
  Lines lines = render_service_status(status, kNow, ColourMode::Off);
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("peers: "); });
  return lines;
}

TEST(StatusHeader, TheDaemonRunsWithinThreeSecondsEitherWay) {
  // Exactly 3000 ms still counts as running and 3001 ms as stale, although both print 3.0s,
  // because tenths are cut and not rounded. The uptime of 11'279 s is 3 h 7 min 59 s and loses its
  // seconds in the same way.
  for (const auto& [heartbeat, line] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "daemon: stopped"},
           {kNow - 3000, "daemon: running, heartbeat 3.0s ago, up 3h07m, site fra, dns a b"},
           {kNow + 3000, "daemon: running, heartbeat 3.0s in the future, up 3h07m, site fra, dns a b"},
           {kNow - 3001, "daemon: stale, heartbeat 3.0s ago"},
           {kNow + 3001, "daemon: stale, heartbeat 3.0s in the future"},
           {kNow - 59'999, "daemon: stale, heartbeat 59.9s ago"},
           {kNow - 61'000, "daemon: stale, heartbeat 1m01s ago"},
           {kNow - 90'061'000, "daemon: stale, heartbeat 1d01h ago"},
       }) {
    const StoreStatus status{
        .heartbeat = heartbeat, .started_at = kNow - 11'279'000, .site = "fra", .dns_listen = {{"a", "b"}}};
    EXPECT_THAT(status_header(status, "/s", kNow, ColourMode::Off), ElementsAre("store: /s", line));
  }
}

TEST(TextView, LatenciesAreRoundedAndNeverWrap) {
  // 999'950 µs would round to 1000.0ms, so the text moves on to seconds. With UINT64_MAX, adding
  // half a step before dividing would overflow 64 bits.
  for (const auto& [micros, text] :
       std::vector<std::pair<uint64_t, std::string>>{{49, "0.0ms"},
                                                     {1250, "1.3ms"},
                                                     {999'949, "999.9ms"},
                                                     {999'950, "1.0s"},
                                                     {UINT64_MAX, "18446744073709.5s"}}) {
    EXPECT_THAT(render_service_status(with_backend({.latency_us = micros}), kNow, ColourMode::Off).back(),
                EndsWith("never  " + text));
  }
}

TEST(TextView, AHighlightOutlastsTheColoursInside) {
  StoreStatus status = with_backend({.id = "a", .drain = true});
  status.services[0].all_down = true;
  // The reset that ends the yellow also ends reverse video, so code 7 has to be sent again or the
  // rest of the row would lose its highlight.
  EXPECT_THAT(render_service_status(status, kNow, ColourMode::On, {.backends = {{"api", "a"}}}),
              ElementsAre("", "api  round-robin  on_all_down=open  \x1b[1;31mALL DOWN\x1b[0m",
                          "\x1b[7m  a  \x1b[33mdrained\x1b[0m\x1b[7m  never  -  (checks: unknown)\x1b[0m"));
}

TEST(Flapping, TakesFiveFlipsInTenMinutes) {
  // Four flips stamped 1 ms ahead of kNow count, the step out of Unknown does not, and a flip
  // exactly 600'000 ms old does: five in all. One millisecond later the oldest drops out, and four
  // are too few.
  std::vector<HistoryEntry> history(4, {kNow + 1, HealthState::Healthy, HealthState::Unhealthy});
  history.push_back({kNow, HealthState::Unknown, HealthState::Healthy});
  history.push_back({kNow - 600'000, HealthState::Unhealthy, HealthState::Healthy});
  EXPECT_EQ(flapping_changes(history, kNow), 5U);
  EXPECT_EQ(flapping_changes(history, kNow + 1), std::nullopt);
}

TEST(PeerLines, SayWhenNoVoteIsPossible) {
  constexpr std::string_view kOneLive = R"(["10.1.0.1:1",true],["10.1.0.2:1",false])";
  EXPECT_THAT(peer_lines(kOneLive),
              ElementsAre("peers: 1/2 live, not live 10.1.0.2:1, too few live members to vote"));
  EXPECT_THAT(peer_lines(kOneLive, R"(,"services_off":["api"])"),
              ElementsAre("peers: 1/2 live, not live 10.1.0.2:1"));
  EXPECT_THAT(peer_lines(R"(["10.1.0.1:1",true],["10.1.0.2:1",true])"), ElementsAre("peers: 2/2 live"));
  EXPECT_THAT(peer_lines(R"(["host:1",true])"), ElementsAre("peers: 1/1 live"));
  // A liveness that is not a boolean suppresses the line instead of being read as not live.
  EXPECT_THAT(peer_lines(R"(["10.1.0.1:1","yes"])"), IsEmpty());
}

TEST(PeerLines, BlameThisHostsClockOnlyWhenEveryMemberAgrees) {
  constexpr std::string_view kMembers = R"(["b",true],["a",true])";
  const std::string note = " (messages more than 5 s apart are dropped)";
  EXPECT_THAT(
      peer_lines(kMembers, R"(,"clock_offsets":[["b",6200],["a",7300]])"),
      ElementsAre(
          "peers: 2/2 live",
          "peers: clock of this host differs from every member by up to 7.3 s; check this host's clock" +
              note));
  // Opposite signs rule out this host's clock, so each member gets its own line. The offset of a
  // is the smallest int64_t, whose magnitude does not fit the same type; it ends in 776.0, not
  // 775.8, since doubles of that size are 2 apart.
  EXPECT_THAT(
      peer_lines(kMembers, R"(,"clock_offsets":[["b",6200],["a",-9223372036854775808]])"),
      ElementsAre("peers: 2/2 live", "peers: clock of a is 9223372036854776.0 s behind this host" + note,
                  "peers: clock of b is 6.2 s ahead of this host" + note));
}

}  // namespace
}  // namespace glanth
