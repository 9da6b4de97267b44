#include "runtime/start_lanes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/loop_thread.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

Task<> start_unheard(std::string program, std::move_only_function<void()> start) {
  std::ignore = co_await run_in_lane(std::move(program), std::move(start));
}

// Each start waits until the others have begun, which fewer threads for the program would never see.
Task<bool> start_that_meet(std::string program, size_t count) {
  const auto met = std::make_shared<std::latch>(static_cast<ptrdiff_t>(count));
  std::vector<Job> others;
  for (size_t i = 1; i < count; ++i)
    others.emplace_back(start_unheard(program, [met] { met->arrive_and_wait(); }));
  const auto last = co_await with_timeout(60s, run_in_lane(program, [met] { met->arrive_and_wait(); }));
  co_return last && last->has_value();
}

TEST(StartLanes, RunsStartsOfAProgramAtOnceWhileItReturnsThem) {
  Loop loop;
  const std::string program = "/lanes/returns-its-starts";
  ASSERT_TRUE(loop.run(run_in_lane(program, [] {})));
  EXPECT_TRUE(loop.run(start_that_meet(program, 2)));
}

// Starts of a program that hang, each blocked until the gate opens.
struct HungStarts {
  explicit HungStarts(std::string program, size_t count) : started(static_cast<ptrdiff_t>(count)) {
    for (size_t i = 0; i < count; ++i) {
      jobs.emplace_back(start_unheard(program, [this, opened = gate] {
        started.count_down();
        opened->wait();
      }));
    }
  }
  ~HungStarts() { gate->count_down(); }

  // The starts may still be leaving the latch when the test ends.
  std::shared_ptr<std::latch> gate = std::make_shared<std::latch>(1);
  std::latch started;
  std::vector<Job> jobs;
};

Task<> wait_for_starts(std::latch& started) {
  while (!started.try_wait()) co_await sleep_for(1ms);
}

Task<> wait_for_count(const std::atomic<size_t>& count, size_t reached) {
  while (count < reached) co_await sleep_for(1ms);
}

Task<> pass_a_turn() {
  co_await yield();
}

Task<> wait_until(Instant instant) {
  while (monotonic_now() < instant) co_await sleep_for(10ms);
}

// Starts that hang past the bound leave the extra starts that all lanes share to the programs that return.
TEST(StartLanes, LeavesStartsThatHangOutOfWhatAllLanesShare) {
  Loop loop;
  const std::string hanging = "/lanes/hangs-after-it-ran-well";
  ASSERT_TRUE(loop.run(run_in_lane(hanging, [] {})));
  HungStarts hung(hanging, kMostRunningStarts);
  loop.run(wait_for_starts(hung.started));
  loop.run(wait_until(monotonic_now() + kSlowStart));
  const std::string returning = "/lanes/returns-beside-a-hung-one";
  ASSERT_TRUE(loop.run(run_in_lane(returning, [] {})));
  EXPECT_TRUE(loop.run(start_that_meet(returning, kMostRunningStarts)));
}

// Starts of a program on a slow file system, which return in time but each take long, hold no more of what
// all lanes share than leaves a start to another program that is checked beside it, which goes first.
TEST(StartLanes, LeavesAPlaceToOtherProgramsBesideOneWhoseStartsTakeLong) {
  Loop loop;
  const std::string slow = "/lanes/on-a-slow-file-system";
  const std::string beside = "/lanes/beside-a-slow-one";
  ASSERT_TRUE(loop.run(run_in_lane(slow, [] {})));
  ASSERT_TRUE(loop.run(run_in_lane(beside, [] {})));
  const auto other_ran = std::make_shared<std::atomic<size_t>>(0);
  const auto waited_out = std::make_shared<std::atomic<size_t>>(0);
  const auto started = std::make_shared<std::atomic<size_t>>(0);
  std::vector<Job> slow_starts;
  for (size_t i = 0; i < 2 * kMostRunningStarts; ++i) {
    slow_starts.emplace_back(start_unheard(slow, [started, other_ran, waited_out] {
      ++*started;
      const Instant given_up = monotonic_now() + kSlowStart - 100ms;
      while (*other_ran < 2 && monotonic_now() < given_up) std::this_thread::sleep_for(1ms);
      if (*other_ran < 2) ++*waited_out;
    }));
  }
  loop.run(wait_for_count(*started, kMostRunningStarts - 1));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(loop.run(run_in_lane(beside, [other_ran] { ++*other_ran; })));
  for (Job& start : slow_starts) loop.run(start.join());
  EXPECT_EQ(*waited_out, 0U);
}

// Refused a thread, a lane with none fails its start at once, and one with threads runs the start on one of
// them once it frees. Neither asks the system again within the bound.
TEST(StartLanes, RunsAStartThatWasRefusedAThreadOnceOneOfItsOwnFrees) {
  Loop loop;
  refuse_threads_in_tests(true);
  const auto refused = loop.run(run_in_lane("/lanes/refused-its-first-thread", [] {}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(EAGAIN));
  refuse_threads_in_tests(false);

  const std::string program = "/lanes/refused-another-thread";
  ASSERT_TRUE(loop.run(run_in_lane(program, [] {})));
  std::optional<HungStarts> hung(std::in_place, program, 1);
  loop.run(wait_for_starts(hung->started));
  refuse_threads_in_tests(true);
  bool ran = false;
  Job waiting(start_unheard(program, [&ran] { ran = true; }));
  loop.run(pass_a_turn());
  EXPECT_FALSE(ran);
  hung.reset();
  loop.run(waiting.join());
  EXPECT_TRUE(ran);
  EXPECT_LE(thread_starts_refused_in_tests(), 1U);
  refuse_threads_in_tests(false);
}

// Asked for faster than they return, a lane starts the start that came last, which its check can still hear.
TEST(StartLanes, StartsTheLastFirstOnceStartsWaitLong) {
  Loop loop;
  const std::string program = "/lanes/asked-for-too-often";
  std::optional<HungStarts> busy(std::in_place, program, 1);
  loop.run(wait_for_starts(busy->started));
  std::vector<int> order;
  Job first(start_unheard(program, [&order] { order.push_back(1); }));
  loop.run(pass_a_turn());
  loop.run(wait_until(monotonic_now() + 20ms));
  Job second(start_unheard(program, [&order] { order.push_back(2); }));
  loop.run(pass_a_turn());
  busy.reset();
  loop.run(first.join());
  loop.run(second.join());
  EXPECT_THAT(order, testing::ElementsAre(2, 1));
}

// However many programs are started together, the system is asked for no more starts at once than it can
// make.
TEST(StartLanes, RunsNoMoreStartsAtOnceInAllLanesThanItsBound) {
  Loop loop;
  const auto running = std::make_shared<std::atomic<size_t>>(0);
  const auto most = std::make_shared<std::atomic<size_t>>(0);
  std::vector<Job> starts;
  for (size_t program = 0; program < 2 * kMostRunningStarts; ++program) {
    starts.emplace_back(start_unheard(fmt::format("/lanes/one-of-many-{}", program), [running, most] {
      const size_t now_running = ++*running;
      size_t seen = *most;
      while (seen < now_running && !most->compare_exchange_weak(seen, now_running)) {
      }
      std::this_thread::sleep_for(20ms);
      --*running;
    }));
  }
  for (Job& start : starts) loop.run(start.join());
  EXPECT_EQ(*most, kMostRunningStarts);
}

}  // namespace
}  // namespace glanth
