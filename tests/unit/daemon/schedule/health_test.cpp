/*
 * Drives a BackendHealth through strings of outcomes and reads back a string of states and one of
 * paces. Time stands still within a run and moves only where a test adds to `now`, so limits can
 * be tested to the nanosecond. The state carries over from one run to the next within a test, so
 * the order of the runs matters.
 */
#include "daemon/schedule/health.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

using enum HealthState;
using enum OutcomeKind;

// With the default settings: a check every 2 s, rise 2 and fall 3.
class Health : public testing::Test {
 protected:
  // One cycle for each letter, U, D or E, with no time between them. Gives the state after each: + for
  // healthy, - for unhealthy and a dot for unknown. Their paces, f or n, are left in `paces`.
  std::string run(std::string_view outcomes, std::optional<Duration> latency = std::nullopt) {
    std::string states;
    paces.clear();
    for (const char letter : outcomes) {
      const OutcomeKind outcome = letter == 'U' ? Up : (letter == 'D' ? Down : Error);
      const HealthState before = health.state();
      const auto left = health.count(outcome, latency, settings, now);
      // What count returns is the state that was left, or nothing if the state is the same.
      EXPECT_EQ(left, health.state() == before ? std::nullopt : std::optional(before));
      health.advance_fast_run(outcome, now);
      // Indexes by the enum's value, so it relies on the order unknown, healthy, unhealthy.
      states += ".+-"[std::to_underlying(health.state())];
      paces += health.choose_pace(outcome, settings) == Pace::Fast ? 'f' : 'n';
    }
    return states;
  }

  bool start_fast_run() { return health.try_start_fast_run(settings, now); }

  BackendHealth health;
  ServiceSettings settings;
  Instant now;
  std::string paces;
};

TEST_F(Health, ChangesOnlyAfterResultsInARow) {
  EXPECT_EQ(run("UDUU"), "...+");
  EXPECT_EQ(run("DDUDDD"), "+++++-");
  EXPECT_EQ(run("UDUU"), "---+");
}

TEST_F(Health, ErrorsLeaveTheCountsAlone) {
  EXPECT_EQ(run("UEEU"), "...+");
  EXPECT_EQ(run("DEDED"), "++++-");
}

TEST_F(Health, ALongRunOfErrorsForgetsTheStateAndTheCounts) {
  run("UUE");
  now += 6s;
  // The limit is fall times interval, 3 x 2 s. Exactly 6 s of errors keeps the state; one
  // nanosecond more loses it, and two passes are needed again.
  EXPECT_EQ(run("E"), "+");
  now += 1ns;
  EXPECT_EQ(run("EUU"), "..+");

  run("DDE");
  now += 7s;
  // Had the two failures from before the errors still counted, the first D here would have been
  // the third.
  EXPECT_EQ(run("EDDD"), "...-");
}

TEST_F(Health, AnyVerdictEndsARunOfErrors) {
  run("UUE");
  now += 5s;
  run("UE");
  now += 5s;
  // The errors span 10 s in all, but the verdicts between them split this into runs of 5 s.
  EXPECT_EQ(run("EDE"), "+++");
  now += 5s;
  EXPECT_EQ(run("E"), "+");
}

TEST_F(Health, TheLargestSettingsDoNotOverflow) {
  settings = {.interval = 24h, .rise = 1, .fall = UINT32_MAX};
  EXPECT_EQ(run("DUE"), ".++");
  EXPECT_EQ(paces, "fnn");
  // Fall times interval is about 3.7e23 ns here, more than 64 bits hold, so a plain product would
  // wrap and a year of errors might seem too long.
  now += 24h * 365;
  EXPECT_EQ(run("E"), "+");
}

TEST_F(Health, HurriesAnUnknownBackendOnlySoOften) {
  run("UEDUDEUDU");
  // Five verdicts are hurried while the state is unknown, and errors neither hurry nor use up any
  // of the five. Below, falling back to unknown allows fast checks again.
  EXPECT_EQ(paces, "fnfffnfnn");

  run("UE");
  now += 7s;
  EXPECT_EQ(run("EUU"), "..+");
  EXPECT_EQ(paces, "nfn");
}

TEST_F(Health, SmoothsTheLatencyOfPassedChecksUntilTheBackendFalls) {
  run("U", 1000us);
  EXPECT_EQ(health.latency_us(), 1000);
  run("U", 2000us);
  // Each new value moves the average by a twentieth of the difference: 1000 + 1000 / 20 = 1050,
  // then 1050 + 10 / 20 = 1050.5, rounded to 1051.
  EXPECT_EQ(health.latency_us(), 1050);
  run("U", 1060us);
  EXPECT_EQ(health.latency_us(), 1051);
  run("U");
  run("EDD", 1s);
  EXPECT_EQ(health.latency_us(), 1051);
  run("D", 1s);
  EXPECT_EQ(health.latency_us(), std::nullopt);
  // The first pass after a fall starts the average afresh, though the backend is still unhealthy.
  run("U", 7us);
  EXPECT_EQ(health.latency_us(), 7);
}

TEST_F(Health, AFastRunEndsWithAPassAFallOrItsLastCheck) {
  // The pass ends the first run, the fall the second. In the third neither happens, so its third
  // check is the last; errors are hurried here too.
  for (const auto& [outcomes, expected] : {std::pair{"DU", "fn"}, {"DDD", "ffn"}, {"EDE", "ffn"}}) {
    now += 1h;
    run("UU");
    ASSERT_TRUE(start_fast_run());
    run(outcomes);
    EXPECT_EQ(paces, expected) << outcomes;
  }

  now += 1h;
  run("UDD");
  // Two failures are already counted, so the first check of this run is the fall that ends it.
  ASSERT_TRUE(start_fast_run());
  EXPECT_EQ(run("D"), "-");
  EXPECT_EQ(paces, "n");
}

TEST_F(Health, AFastRunNeedsAHealthyBackendAndARestSinceTheLast) {
  EXPECT_FALSE(start_fast_run());
  run("DDD");
  EXPECT_FALSE(start_fast_run());
  run("UU");
  EXPECT_TRUE(start_fast_run());
  EXPECT_FALSE(start_fast_run());
  run("U");
  now += 6s;
  EXPECT_FALSE(start_fast_run());
  now += 1ns;
  EXPECT_TRUE(start_fast_run());
}

}  // namespace
}  // namespace glanth
