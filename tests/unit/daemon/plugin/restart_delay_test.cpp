/*
 * Checks that runs of under 30 s double the restart delay from 1 s up to 30 s, and that a
 * longer-lived process resets it.
 */
#include "daemon/plugin/restart_delay.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(RestartDelay, DoublesUntilAProcessRunsForHalfAMinute) {
  RestartDelay delay;
  for (const auto expected : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) EXPECT_EQ(delay.after_failure(29s), expected);
  EXPECT_EQ(delay.after_failure(30s), 1s);
  EXPECT_EQ(delay.after_failure(0s), 2s);
}

}  // namespace
}  // namespace glanth
