/*
 * Checks the delays between checks, with the random fraction passed in as the last argument so
 * that each result is exact.
 */
#include "daemon/schedule/timing.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(Timing, FirstAndFastChecksWaitForTheIntervalOr200Milliseconds) {
  EXPECT_EQ(first_delay({.interval = 10s}, 0), 0ms);
  // The fraction is of 200 ms, or of the interval if that is shorter: 0.75 x 200 = 150.
  EXPECT_EQ(first_delay({.interval = 10s}, 0.75), 150ms);
  EXPECT_EQ(first_delay({.interval = 100ms}, 0.75), 75ms);
  EXPECT_EQ(next_delay(Pace::Fast, {.interval = 10s}, 0.9), 200ms);
  EXPECT_EQ(next_delay(Pace::Fast, {.interval = 100ms}, 0.9), 100ms);
}

TEST(Timing, JitterSpreadsTheIntervalBothWays) {
  EXPECT_EQ(next_delay(Pace::Normal, {.interval = 2s, .jitter = 0.1}, 0), 1800ms);
  // The range is 1800 to 2200 ms, and 0.75 of the way is 2100.
  EXPECT_EQ(next_delay(Pace::Normal, {.interval = 2s, .jitter = 0.1}, 0.75), 2100ms);
  EXPECT_EQ(next_delay(Pace::Normal, {.interval = 24h - 1ns, .jitter = 0}, 0.3), 24h - 1ns);
}

TEST(Timing, ChecksShareTicksOnlyWithinTheirJitter) {
  const Instant end(1h + 3ms);
  // 903 ms past the hour moves up to the 10 ms tick at 910. Below, 1102.8 would move to 1110, past
  // the 1103 that the jitter allows, so it takes 1100.
  EXPECT_EQ(next_due(end, Pace::Normal, {.interval = 1s, .jitter = 0.1}, 0), end + 907ms);
  EXPECT_EQ(next_due(end, Pace::Normal, {.interval = 1s, .jitter = 0.1}, 0.999), end + 1097ms);
  EXPECT_EQ(next_due(end, Pace::Normal, {.interval = 1s, .jitter = 0}, 0), end + 1s);
  EXPECT_EQ(next_due(end, Pace::Normal, {.interval = 100ms, .jitter = 0.1}, 0), end + 90ms);
  EXPECT_EQ(next_due(end, Pace::Fast, {.interval = 1s, .jitter = 0.1}, 0), end + 200ms);
}

}  // namespace
}  // namespace glanth
