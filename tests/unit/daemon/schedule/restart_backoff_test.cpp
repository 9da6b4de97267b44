/*
 * Checks the pauses between restarts and when the count starts over, with time moved by hand.
 */
#include "daemon/schedule/restart_backoff.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(RestartBackoff, DoublesUpToAMinuteAndStartsOverAfterFiveQuietMinutes) {
  RestartBackoff backoff;
  Instant now;
  uint32_t number = 0;
  for (const auto pause : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    const Restart restart = backoff.try_restart(now).value();
    EXPECT_EQ(restart.number, ++number);
    EXPECT_EQ(restart.pause, pause);
    now += pause;
    EXPECT_FALSE(backoff.try_restart(now - 1ns));
  }

  // The last restart was 60 s ago, so this makes 299 s, one too few to start over.
  now += 239s;
  EXPECT_EQ(backoff.try_restart(now).value().number, 9);
  EXPECT_EQ(backoff.try_restart(now + 300s).value().number, 1);
}

}  // namespace
}  // namespace glanth
