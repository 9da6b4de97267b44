#include "runtime/start_lanes.h"

#include <gmock/gmock.h>

#include <latch>
#include <memory>

#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/loop_thread.h"

namespace glanth {
namespace {

Task<> start_unheard(std::string program, std::move_only_function<void()> start) {
  std::ignore = co_await run_in_lane(std::move(program), std::move(start));
}

// Each start waits until the other has begun, which one thread for the program would never see.
Task<bool> start_two_that_meet(std::string program) {
  const auto met = std::make_shared<std::latch>(2);
  Job first(start_unheard(program, [met] { met->arrive_and_wait(); }));
  const auto second = co_await with_timeout(60s, run_in_lane(program, [met] { met->arrive_and_wait(); }));
  co_return second && second->has_value();
}

TEST(StartLanes, RunsStartsOfAProgramAtOnceWhileItReturnsThem) {
  Loop loop;
  const std::string program = "/lanes/returns-its-starts";
  ASSERT_TRUE(loop.run(run_in_lane(program, [] {})));
  EXPECT_TRUE(loop.run(start_two_that_meet(program)));
}

}  // namespace
}  // namespace glanth
