/*
 * Tests the three parts of the live status view separately: typed bytes become actions, a screen
 * turns lines and scroll steps into a terminal frame, and a tracker compares successive readings
 * of the store. All three keep state between calls, so the steps within a test build on one
 * another and cannot be reordered.
 */
#include <gmock/gmock.h>

#include "daemon/commands/status/change_tracker.h"
#include "daemon/commands/status/key_decoder.h"
#include "daemon/commands/status/screen.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;

// A fixed time in Unix milliseconds, so that the rendered dates do not depend on when the test
// runs.
constexpr uint64_t kNow = 1'700'000'000'000;

std::vector<KeyAction> actions_of(std::string_view typed) {
  KeyDecoder keys;
  std::vector<KeyAction> actions;
  for (const char byte : typed) {
    // An action comes out only with the byte that completes a sequence; the bytes before it are
    // kept in the decoder.
    if (const auto action = keys.feed(byte)) actions.push_back(*action);
  }
  return actions;
}

TEST(KeyDecoder, KnowsTheSequencesOfCommonTerminals) {
  // Each row types the same action in three ways, hence the vector of three below. After a colon
  // comes the kind of key event: 2 is a repeat and acts like a press, while 3, a release, must do
  // nothing, as the last expectation shows.
  for (const auto& [typed, action] : std::vector<std::pair<std::string_view, KeyAction>>{
           {"\x1b[A\x1bOA\x1b[1;5A", Scroll::LineUp},
           {"\x1b[B\x1bOB\x1b[1;1:2B", Scroll::LineDown},
           {"\x1b[5~\x1b[5;2~\x1b\x1b[5~", Scroll::PageUp},
           {"\x1b[6~  ", Scroll::PageDown},
           {"\x1b[H\x1b[1~\x1b[7~", Scroll::Top},
           {"\x1b[F\x1b[4~\x1b[8~", Scroll::Bottom},
           {"Q\x03\x1bq", Quit()},
       }) {
    EXPECT_EQ(actions_of(typed), std::vector(3, action)) << typed.substr(1);
  }
  EXPECT_THAT(actions_of("cAB\x1bOQ\x1b[15~\x1b[1;1:3A"), IsEmpty());
}

TEST(Screen, ScrollsWithinTheBody) {
  Screen screen(ColourMode::Off);
  screen.show({"one", "two"}, Lines(60, "line"));
  // Of 20 rows the header takes two and the position line one, which leaves 17 for the body. The
  // last page of 60 lines therefore starts at 44, and a page up from there shows 27 to 43.
  screen.resize(20);
  for (const auto& [step, shown] : std::vector<std::pair<Scroll, std::string>>{{Scroll::LineUp, "1-17"},
                                                                               {Scroll::PageDown, "18-34"},
                                                                               {Scroll::LineDown, "19-35"},
                                                                               {Scroll::Bottom, "44-60"},
                                                                               {Scroll::LineDown, "44-60"},
                                                                               {Scroll::PageUp, "27-43"},
                                                                               {Scroll::Top, "1-17"},
                                                                               {Scroll::Bottom, "44-60"}}) {
    screen.scroll(step);
    EXPECT_THAT(screen.frame(), HasSubstr("-- lines " + shown + " of 60  "));
  }

  // The view was at the bottom of 60 lines, so the shorter body has to pull it back to the start.
  // Two and two lines fill four rows exactly, and no position line is shown. The last line has no
  // line break, since that would scroll the terminal.
  screen.show({"one", "two"}, {"a", "b"});
  screen.resize(4);
  EXPECT_EQ(screen.frame(), "\x1b[Hone\x1b[K\r\ntwo\x1b[K\r\na\x1b[K\r\nb\x1b[K\x1b[J");
  screen.resize(1);
  EXPECT_EQ(screen.frame(), "\x1b[Hone\x1b[K\x1b[J");
}

TEST(ChangeTracker, MarksWhatDiffersFromTheReadingBefore) {
  ChangeTracker tracker;
  StoreStatus status{.services = {{.name = "api", .backends = {{.id = "a"}, {.id = "b"}, {.id = "c"}}}}};
  EXPECT_THAT(tracker.observe(status, kNow).backends, IsEmpty());

  ServiceRecord& service = status.services[0];
  service.all_down = true;
  // "new" has no earlier state to differ from, and "c" differs only in its latency, so neither is
  // marked. For "a" it is the state that counts, for "b" the reason.
  service.backends = {{.id = "new", .state = HealthState::Healthy},
                      {.id = "a", .state = HealthState::Healthy},
                      {.id = "b", .reason = "refused"},
                      {.id = "c", .latency_us = 5}};
  const Highlights changed = tracker.observe(status, kNow);
  EXPECT_THAT(changed.services, ElementsAre("api"));
  EXPECT_THAT(changed.backends, ElementsAre(BackendKey("api", "a"), BackendKey("api", "b")));
  // Marks last for one reading: the same status again differs in nothing.
  EXPECT_THAT(tracker.observe(status, kNow).backends, IsEmpty());
}

TEST(ChangeTracker, ListsTheTenNewestChanges) {
  ChangeTracker tracker;
  StoreStatus status{.heartbeat = kNow};
  tracker.observe(status, kNow);
  EXPECT_THAT(tracker.render_recent_changes(kNow), IsEmpty());

  // The heartbeat stays at kNow, so 3001 ms later the daemon counts as stale, which adds a change
  // that no history records.
  const uint64_t later = kNow + 3001;
  auto& backends = status.histories["api"].backends;
  backends["a"].assign(12, {.at = kNow - 100'000'000, .to = HealthState::Unhealthy});
  backends["b"] = {{.at = later, .to = HealthState::Healthy}};
  tracker.observe(status, later);

  const Lines lines = tracker.render_recent_changes(later);
  ASSERT_EQ(lines.size(), 12U);
  EXPECT_EQ(lines[1], "recent changes:");
  EXPECT_THAT(lines[2], MatchesRegex("  ..:..:.. daemon running -> stale"));
  EXPECT_THAT(lines[3], MatchesRegex("  ..:..:.. api b unknown -> healthy"));
  EXPECT_THAT(lines[11], MatchesRegex("  2023-11-.. ..:..:.. api a unknown -> unhealthy"));
}

}  // namespace
}  // namespace glanth
