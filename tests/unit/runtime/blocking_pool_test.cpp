#include "runtime/blocking_pool.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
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

// The most jobs that ran at once, and on how many threads, of rounds of `count` jobs that each do `work`,
// until `enough` ran at once or `rounds` have passed.
struct Spread {
  size_t most_at_once = 0;
  size_t threads = 0;
};
Spread run_rounds(BlockingPool& pool, int count, const std::function<void()>& work, size_t enough,
                  int rounds = 20) {
  Loop loop;
  // Its threads are idle before the jobs come.
  EXPECT_TRUE(loop.run(pool.run([] { return true; })));
  Spread spread;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int round = 0; round < rounds && spread.most_at_once < enough; ++round) {
    const auto running = std::make_shared<std::atomic<size_t>>(0);
    const auto most = std::make_shared<std::atomic<size_t>>(0);
    std::vector<Job> jobs;
    for (int i = 0; i < count; ++i) {
      jobs.emplace_back(pool.run([running, most, &work, &mutex, &threads] {
        const size_t now_running = ++*running;
        size_t seen = *most;
        while (seen < now_running && !most->compare_exchange_weak(seen, now_running)) {
        }
        {
          const std::scoped_lock lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        work();
        --*running;
      }));
    }
    for (Job& job : jobs) EXPECT_TRUE(loop.run(job.join()));
    spread.most_at_once = std::max<size_t>(spread.most_at_once, *most);
  }
  spread.threads = threads.size();
  return spread;
}

std::function<void()> sleep_of(Duration each) {
  return [each] { std::this_thread::sleep_for(each); };
}

// Jobs that have waited get threads, however long each takes: reads that each end a little before a thread
// counts as stuck, and those that take a quarter of that.
TEST(BlockingPool, GrowsForJobsThatHaveWaitedBehindSlowOnes) {
  for (const auto& [each, count] : {std::pair{15ms, 4}, std::pair{5ms, 16}}) {
    SCOPED_TRACE(testing::Message() << count << " jobs of " << each.count() << " ms");
    BlockingPool pool(1, 4);
    EXPECT_GE(run_rounds(pool, count, sleep_of(each), 2).most_at_once, 2U);
  }
}

// Jobs of another kind before them, as reads of files that were cached, say nothing of how long the waiting
// ones take beside more of their kind: those that ended while they waited do.
TEST(BlockingPool, GrowsBeyondItsFirstThreadsForJobsThatTakeLongerThanTheOnesBefore) {
  BlockingPool pool(1, 8);
  run_rounds(pool, 50, sleep_of(0ms), 50, 1);
  EXPECT_GE(run_rounds(pool, 16, sleep_of(8ms), 3, 1).most_at_once, 3U);
}

// Jobs that take no time end before those behind them have waited, and make no threads that would only idle.
// Those that wait for a server of one thread, as reads from some FUSE servers do, take longer beside more of
// their kind, and get no threads that would only wait for it. Either, however often a burst of them comes.
TEST(BlockingPool, StartsNoThreadsThatWouldNotSpeedTheJobsUp) {
  // Answers in the order asked, as a FUSE server of one thread reads its requests.
  struct Server {
    std::mutex mutex;
    std::condition_variable turned;
    uint64_t next = 0;
    uint64_t serving = 0;
  } server;
  const auto served_one_at_a_time = [&server] {
    std::unique_lock lock(server.mutex);
    const uint64_t ticket = server.next++;
    server.turned.wait(lock, [&] { return server.serving == ticket; });
    lock.unlock();
    std::this_thread::sleep_for(5ms);
    lock.lock();
    ++server.serving;
    server.turned.notify_all();
  };
  struct Case {
    std::function<void()> work;
    int count;
    int rounds;
    const char* name;
  };
  for (const Case& each : {Case{sleep_of(0ms), 300, 20, "jobs that take no time"},
                           Case{served_one_at_a_time, 40, 5, "jobs of a server of one thread"}}) {
    SCOPED_TRACE(each.name);
    BlockingPool pool(2, 4096);
    EXPECT_LE(run_rounds(pool, each.count, each.work, 300, each.rounds).threads, 4U);
  }
}

}  // namespace
}  // namespace glanth
