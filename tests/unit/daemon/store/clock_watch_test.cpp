/*
 * Feeds a ClockWatch pairs of wall-clock and Instant readings and checks which steps between them
 * it reports as jumps, and which of those it marks for logging.
 */
#include "daemon/store/clock_watch.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

TEST(ClockWatch, CountsEveryStepOverTwoSecondsAndLogsOneInTenSeconds) {
  ClockWatch watch;
  uint64_t wall_ms = 1'800'000'000'000;
  Instant now;
  const auto after = [&](Duration passed, int64_t step_ms) {
    return watch.sample(wall_ms += to_millis(passed) + step_ms, now += passed);
  };
  EXPECT_EQ(after(1s, 0), std::nullopt);
  EXPECT_EQ(after(1s, 2000), std::nullopt);
  EXPECT_EQ(after(1h, 0), std::nullopt);
  EXPECT_EQ(after(1s, 2001), (ClockJump{2001, true}));
  EXPECT_EQ(after(3s, -5000), (ClockJump{-5000, false}));
  // Ten seconds, 3 s and 7 s, after the last jump marked true.
  EXPECT_EQ(after(7s, -2001), (ClockJump{-2001, true}));
  EXPECT_EQ(after(1s, 0), std::nullopt);
}

}  // namespace
}  // namespace glanth
