/*
 * Checks that exit_process ends a process with the given status while a pool thread still runs a
 * job that never returns.
 */
#include "runtime/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/blocking_pool.h"
#include "runtime/loop.h"
#include "runtime/race.h"

namespace glanth {
namespace {

Task<> abandon_endless_job(Wakeup& begun) {
  const auto job = [&begun] {
    begun.notify();
    while (true) ::pause();
  };
  co_await race(run_blocking(job), begun.wait());
}

[[noreturn]] void exit_beside_abandoned_job(int status) {
  // If exit handlers ran, abort would end the process by a signal instead of with status 3.
  std::atexit(std::abort);
  Wakeup begun;
  Loop().run(abandon_endless_job(begun));
  exit_process(status);
}

TEST(ProcessDeathTest, ExitHandlersDoNotRunBesideAnAbandonedJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_beside_abandoned_job(3), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace glanth
