/*
 * Checks when jobs run, how they end and when they release what they own. Tasks that sleep carry a
 * shared pointer, so its use count shows whether the coroutine still exists: 1 means that just the
 * test's own pointer is left. Latches keep the pool's threads busy so that what is queued behind
 * them can be examined.
 */
#include "runtime/job.h"

#include <gmock/gmock.h>

#include <latch>
#include <memory>

#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"
#include "runtime/loop_thread.h"

namespace glanth {
namespace {

// The unused parameter lives in the coroutine's frame, so the resource is held until that frame is
// destroyed.
Task<> hold_for(Duration span, std::shared_ptr<int> /*resource*/) {
  co_await sleep_for(span);
}

TEST(Job, ReportsTheExceptionThatEndedIt) {
  Loop loop;
  Job job(run_blocking([] { throw std::runtime_error("broken"); }));
  EXPECT_EQ(loop.run(job.join()).error(), "broken");
  EXPECT_FALSE(job.is_running());
}

Task<> mark(bool& ran) {
  ran = true;
  co_return;
}

Task<> pass_turns() {
  co_await yield();
  co_await yield();
}

TEST(PinnedJob, CancelsItsTaskWhenStartedAgainAndOneThatHasNotBegun) {
  Loop loop;
  const auto resource = std::make_shared<int>();
  bool ran = false;
  PinnedJob job;
  job.start(mark(ran));
  loop.run(pass_turns());
  EXPECT_TRUE(std::exchange(ran, false));

  job.start(hold_for(1h, resource));
  loop.run(pass_turns());
  EXPECT_EQ(resource.use_count(), 2);
  // Starting again drops the sleeping task within this call, with no turn of the loop between.
  job.start(mark(ran));
  EXPECT_EQ(resource.use_count(), 1);
  job.cancel();
  loop.run(pass_turns());
  EXPECT_FALSE(ran);
}

TEST(JobSet, ReleasesEachTaskAtItsEndAndCancelsTheRest) {
  Loop loop;
  const auto resource = std::make_shared<int>();
  {
    JobSet jobs;
    for (const Duration span : {0ms, 1ms, 3'600'000ms}) jobs.spawn(hold_for(span, resource));
    // The sleeps of 0 and 1 ms end, which leaves the hour's; its pointer and the test's make 2.
    loop.run(jobs.wait_until_fewer_than(2));
    EXPECT_EQ(resource.use_count(), 2);
  }
  EXPECT_EQ(resource.use_count(), 1);
}

TEST(LoopThread, RunsWhatWasPostedAndCancelsItsTasksAtTheEnd) {
  const auto resource = std::make_shared<int>();
  {
    const LoopThread thread("test");
    thread.handle().post([resource] {
      *resource = 7;
      detach(hold_for(1h, resource));
    });
  }
  EXPECT_EQ(*resource, 7);
  EXPECT_EQ(resource.use_count(), 1);
}

// What the abandoned job owns, such as a count of the jobs that may wait, lasts as long as its place in the
// queue.
TEST(BlockingPool, SkipsAJobThatWasAbandonedBeforeItBeganAndReleasesItWhenItLeavesTheQueue) {
  Loop loop;
  BlockingPool pool(1);
  std::latch gate(1);
  bool ran = false;
  const auto owned = std::make_shared<int>();
  Job blocker(pool.run([&] { gate.wait(); }));
  EXPECT_FALSE(loop.run(with_timeout(1ms, pool.run([&, owned] { ran = true; }))));
  // The closure is still queued behind the blocker, so its copy counts beside the test's.
  EXPECT_EQ(owned.use_count(), 2);
  gate.count_down();
  // With one thread, this job runs after the abandoned one has left the queue.
  EXPECT_FALSE(loop.run(pool.run([&] { return ran; })));
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(BlockingPool, AddsThreadsWhileAllAreBusyUpToItsLimit) {
  Loop loop;
  BlockingPool pool(1, 3);
  // The pool's threads may still be leaving the latch when the test ends.
  const auto gate = std::make_shared<std::latch>(1);
  std::vector<Job> hung;
  for (int i = 0; i < 2; ++i) hung.emplace_back(pool.run([gate] { gate->wait(); }));
  // Two threads hang, so this needs the third; once that hangs too, the next job can just wait for
  // its time-out.
  EXPECT_TRUE(loop.run(with_timeout(1h, pool.run([] { return true; }))));
  hung.emplace_back(pool.run([gate] { gate->wait(); }));
  EXPECT_FALSE(loop.run(with_timeout(1ms, pool.run([] { return true; }))));
  gate->count_down();
  EXPECT_TRUE(loop.run(pool.run([] { return true; })));
}

}  // namespace
}  // namespace glanth
