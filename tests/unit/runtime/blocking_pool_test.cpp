#include "runtime/blocking_pool.h"

#include <gmock/gmock.h>

#include <latch>
#include <memory>
#include <thread>

#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/loop.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

// Turns the system's refusal of threads on for as long as it lives, once the retries of refused threads run,
// as the first start of a thread in a process starts them.
class RefusedThreads {
 public:
  RefusedThreads() {
    EXPECT_TRUE(start_thread_retries("a test"));
    refuse_threads_in_tests(true);
  }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
  ~RefusedThreads() { refuse_threads_in_tests(false); }
};

// Until the condition holds, or a minute has passed.
template <typename Condition>
bool wait_for(Condition condition) {
  const Instant deadline = from_now(60s);
  while (!condition()) {
    if (monotonic_now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pool whose threads hang, refused more: the job behind them waits without a spin, a submit from another
// thread returns, and the job runs once the system gives threads again or once one of its own frees.
TEST(BlockingPool, WaitsABoundForAThreadThatTheSystemRefusesAndRunsTheJobWhenOneComes) {
  for (const bool frees_one : {false, true}) {
    SCOPED_TRACE(frees_one ? "a hung job ends" : "threads are given again");
    BlockingPool pool(2, 64);
    // The pool's threads may still be leaving the latches when the test ends.
    struct Gates {
      std::latch started{2};
      std::array<std::latch, 2> hung{std::latch(1), std::latch(1)};
    };
    const auto gates = std::make_shared<Gates>();
    for (size_t i = 0; i < 2; ++i) {
      pool.submit([gates, i] {
        gates->started.count_down();
        gates->hung[i].wait();
      });
    }
    gates->started.wait();
    std::optional<RefusedThreads> refused(std::in_place);
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    pool.submit([ran] { *ran = true; });

    std::atomic<bool> submitted = false;
    std::thread([&pool, &submitted] {
      pool.submit([] {});
      submitted = true;
    }).join();
    EXPECT_TRUE(submitted);
    // It asks again after its bound, and no sooner.
    ASSERT_TRUE(wait_for([] { return thread_starts_refused_in_tests() >= 2; }));
    EXPECT_LE(thread_starts_refused_in_tests(), 6U);
    EXPECT_FALSE(*ran);

    if (frees_one) {
      gates->hung[0].count_down();
    } else {
      refused.reset();
    }
    EXPECT_TRUE(wait_for([&] { return ran->load(); }));
    if (!frees_one) gates->hung[0].count_down();
    gates->hung[1].count_down();
  }
}

// A pool made while the system refuses threads has none that would ask again, fixed or growing: it is asked
// for them once the refusal's bound has passed, and the job runs without another submit.
TEST(BlockingPool, MadeWhileThreadsAreRefusedRunsItsJobOnceTheyAreGiven) {
  struct Case {
    size_t threads;
    size_t max_threads;
    bool submitted_after_the_bound;
  };
  for (const Case& each : {Case{1, 1, false}, Case{2, 64, false}, Case{1, 1, true}, Case{2, 64, true}}) {
    SCOPED_TRACE(testing::Message() << each.threads << " to " << each.max_threads << " threads"
                                    << (each.submitted_after_the_bound ? ", the job after the bound" : ""));
    std::optional<RefusedThreads> refused(std::in_place);
    BlockingPool pool(each.threads, each.max_threads);
    if (each.submitted_after_the_bound) {
      ASSERT_TRUE(wait_for([] { return !are_threads_refused(monotonic_now()); }));
    }
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    pool.submit([ran] { *ran = true; });
    EXPECT_FALSE(*ran);
    refused.reset();
    EXPECT_TRUE(wait_for([&] { return ran->load(); }));
  }
}

// Reads that each end a little before a thread counts as stuck still get threads once they have waited.
TEST(BlockingPool, GrowsForJobsThatHaveWaitedBehindSlowOnes) {
  Loop loop;
  BlockingPool pool(1, 4);
  // Its thread is idle before the jobs come.
  ASSERT_TRUE(loop.run(pool.run([] { return true; })));
  size_t most_at_once = 0;
  for (int round = 0; round < 20 && most_at_once < 2; ++round) {
    const auto running = std::make_shared<std::atomic<size_t>>(0);
    const auto most = std::make_shared<std::atomic<size_t>>(0);
    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.emplace_back(pool.run([running, most] {
        const size_t now_running = ++*running;
        size_t seen = *most;
        while (seen < now_running && !most->compare_exchange_weak(seen, now_running)) {
        }
        std::this_thread::sleep_for(15ms);
        --*running;
      }));
    }
    for (Job& job : jobs) ASSERT_TRUE(loop.run(job.join()));
    most_at_once = *most;
  }
  EXPECT_GE(most_at_once, 2U);
}

}  // namespace
}  // namespace glanth
