#include "runtime/blocking_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

constexpr size_t kSharedThreads = 6;

// A job that hangs keeps its thread, so that these are what stand between a few of them and a pool that does
// nothing more.
constexpr size_t kMaxSharedThreads = 64;

// Each thread stands for a file whose read has stopped answering, so this bounds only a host with more hung
// files than any configuration names.
constexpr size_t kFileThreads = 2;
constexpr size_t kMaxFileThreads = 4096;

constexpr std::chrono::seconds kIdleLife{10};

// A job that has run this long may never end, and one that has waited this long behind others waits for
// longer than they take, so that the jobs queued behind them get threads of their own. Far below any check's
// time-out, and far above a read from a file system that answers. Jobs that take no time, however many come
// at once, end before those behind them have waited so long.
constexpr std::chrono::milliseconds kStuckJob{20};

// Jobs that began beside the first threads for waiting ones, enough to tell whether they ran as fast.
constexpr size_t kProbeJobs = 4;

std::atomic<size_t> running_jobs;

}  // namespace

struct BlockingPool::Queue {
  struct Worker {
    std::condition_variable woken;
    std::move_only_function<void()> job;  // Handed over by `submit` while the worker is idle.
    std::optional<Instant> running_since;
  };

  struct Waiting {
    std::move_only_function<void()> job;
    Instant since;
  };

  Queue(size_t threads, size_t max) : base_threads(threads), max_threads(max) {}

  // Under the lock. The idle worker that ran last takes the job, so that the others stay idle long enough to
  // leave.
  bool hand_to_idle(std::move_only_function<void()>& job) {
    if (idle.empty()) return false;
    Worker& worker = *idle.back();
    idle.pop_back();
    worker.job = std::move(job);
    worker.running_since = monotonic_now();
    worker.woken.notify_one();
    return true;
  }

  // Under the lock: how many threads the queued jobs get now, or 0 and when to look again; none while no job
  // waits for one. While the system refuses threads, none, and the process's retries look at the pool once it
  // may ask again; threads of `base_threads` that it refused come first then. Busy workers that have all been
  // in their jobs past `kStuckJob` are likely to stay there, so the jobs behind them get as many again; one
  // that answers soon will take the next job itself. Jobs that have waited past `kStuckJob` behind others,
  // however long each takes, as reads from a slow file system do, get as many threads as would run them all
  // within `kStuckJob`: once as many threads again have shown that the jobs run as fast beside more of their
  // kind as those that ended while they waited. Reads from a server that serves one at a time take longer
  // instead, and get no more threads, which would only wait for it, for as long as an idle thread lives.
  std::optional<size_t> threads_wanted(const std::shared_ptr<Queue>& self, Instant now, Instant& look_again) {
    const size_t threads = workers.size() + starting;
    if (jobs.empty()) probe.reset();
    if (jobs.empty() || threads >= max_threads) return std::nullopt;
    if (const Instant refused_until = threads_refused_until(); now < refused_until) {
      look_again = refused_until;
      ask_again(self);
      return 0;
    }
    // Threads that are being made take jobs of their own accord.
    if (jobs.size() <= starting) {
      look_again = now + kStuckJob;
      return 0;
    }
    if (threads < base_threads) return base_threads - threads;
    std::optional<Instant> youngest;
    size_t busy = 0;
    for (const Worker& worker : workers) {
      if (!worker.running_since) continue;
      ++busy;
      youngest = std::max(youngest.value_or(*worker.running_since), *worker.running_since);
    }
    const size_t unserved = jobs.size() - starting;
    const size_t room = max_threads - threads;
    if (!youngest || now >= *youngest + kStuckJob)
      return std::min({unserved, std::max<size_t>(busy, 1), room});
    look_again = *youngest + kStuckJob;
    if (!job_time) return 0;
    const Instant waited = jobs.front().since + kStuckJob;
    if (now < waited) {
      look_again = std::min(look_again, waited);
      return 0;
    }
    if (!probe) {
      if (is_no_faster(now)) return 0;
      no_faster.reset();
      probe.emplace(Probe{
          .since = now, .job_time = waited_beside.average().value_or(*job_time), .threads_before = threads});
      return std::min({unserved, std::max<size_t>(busy, 1), room});
    }
    if (probe->ended < kProbeJobs) {
      look_again = std::min(look_again, now + std::max<Duration>(probe->job_time, 1ms));
      return 0;
    }
    if (probe->took / probe->ended > probe->job_time * 3 / 2) {
      if (!no_faster) no_faster.emplace(NoFaster{.threads = probe->threads_before, .since = now});
      return 0;
    }
    const auto enough = static_cast<size_t>(*job_time * static_cast<int64_t>(unserved) / kStuckJob) + 1;
    return std::min({unserved, enough, room});
  }

  // Under the lock, which it lets go while it asks the system for threads.
  void grow(const std::shared_ptr<Queue>& self, std::unique_lock<std::mutex>& lock) {
    Instant look_again;
    const auto wanted = threads_wanted(self, monotonic_now(), look_again);
    if (!wanted) return;
    if (*wanted > 0) add_threads(self, *wanted, lock);
    watch(self, lock);
  }

  // Under the lock, which it lets go meanwhile. The new workers take jobs once they have the lock.
  void add_threads(const std::shared_ptr<Queue>& self, size_t count, std::unique_lock<std::mutex>& lock) {
    starting += count;
    lock.unlock();
    size_t made = 0;
    for (; made < count; ++made) {
      auto thread = start_thread("a blocking pool", [self] { self->serve(); });
      if (!thread) break;
      thread->detach();
    }
    lock.lock();
    if (made == count) return;
    starting -= count - made;
    ask_again(self);
  }

  // Under the lock. A pool may have no thread of its own to look again, as one made while the system refused
  // threads has none, so the process's retries look at it once the refusal's bound has passed. Once at a
  // time.
  void ask_again(const std::shared_ptr<Queue>& self) {
    if (std::exchange(retry_asked, true)) return;
    ask_again_after_refusal([pool = std::weak_ptr(self)] {
      const auto queue = pool.lock();
      if (!queue) return;
      std::unique_lock lock(queue->mutex);
      queue->retry_asked = false;
      if (!queue->stopping) queue->grow(queue, lock);
    });
  }

  // Under the lock, which it lets go while it makes the watcher. While jobs wait, one thread looks again
  // when they may have waited too long.
  void watch(const std::shared_ptr<Queue>& self, std::unique_lock<std::mutex>& lock) {
    if (watching || max_threads <= base_threads) return watched.notify_one();
    watching = true;
    lock.unlock();
    auto thread = start_thread("a blocking pool", [self] { self->watch_jobs(self); });
    if (thread) thread->detach();
    lock.lock();
    if (thread) return;
    watching = false;
    ask_again(self);
  }

  // Lasts as long as the pool, so that jobs that wait behind busy threads get more without another submit.
  void watch_jobs(const std::shared_ptr<Queue>& self) {
    std::unique_lock lock(mutex);
    while (!stopping) {
      Instant look_again = Instant::max();
      const auto wanted = threads_wanted(self, monotonic_now(), look_again);
      if (!wanted) {
        watched.wait(lock);
      } else if (*wanted == 0) {
        watched.wait_until(lock, look_again);
      } else {
        add_threads(self, *wanted, lock);
      }
    }
  }

  void serve() {
    std::unique_lock lock(mutex);
    --starting;
    const auto self = workers.emplace(workers.end());
    while (take_next(*self, lock)) {
      auto job = std::move(self->job);
      lock.unlock();
      {
        const RunningJob running;
        job();
        job = nullptr;
      }
      lock.lock();
      const Duration took = monotonic_now() - *self->running_since;
      job_time = job_time ? (*job_time * 3 + took) / 4 : took;
      if (jobs.empty()) {
        waited_beside = {};
      } else {
        ++waited_beside.ended;
        waited_beside.took += took;
      }
      if (probe && *self->running_since >= probe->since) {
        ++probe->ended;
        probe->took += took;
      }
      self->running_since.reset();
    }
    workers.erase(self);
  }

  // Under the lock: gives the worker its next job, or leaves it without one when it is to end.
  bool take_next(Worker& worker, std::unique_lock<std::mutex>& lock) {
    if (worker.job) return true;
    if (stopping) return false;
    if (!jobs.empty()) {
      worker.job = std::move(jobs.front().job);
      jobs.pop_front();
      worker.running_since = monotonic_now();
      return true;
    }
    if (is_no_faster(monotonic_now()) && workers.size() > std::max(no_faster->threads, base_threads))
      return false;
    idle.push_back(&worker);
    const Instant idle_since = monotonic_now();
    while (!worker.job && !stopping) {
      if (workers.size() <= base_threads) {
        worker.woken.wait(lock);
      } else if (worker.woken.wait_until(lock, idle_since + kIdleLife) == std::cv_status::timeout &&
                 !worker.job && workers.size() > base_threads) {
        break;
      }
    }
    if (!worker.job) std::erase(idle, &worker);
    return static_cast<bool>(worker.job);
  }

  const size_t base_threads;
  const size_t max_threads;
  std::mutex mutex;
  std::deque<Waiting> jobs;
  std::list<Worker> workers;
  std::vector<Worker*> idle;         // The one that became idle last at the back.
  size_t starting = 0;               // Threads asked for that have not yet joined `workers`.
  bool retry_asked = false;          // Of the process's retries, which will look at the pool.
  std::optional<Duration> job_time;  // Of the jobs that ended lately, weighted to the last.

  // The jobs that ended while others waited, since the queue was last empty: those that the probe compares
  // with, as jobs of another kind before them, such as reads of files that were cached, say nothing of these.
  struct Ended {
    size_t ended = 0;
    Duration took{};

    std::optional<Duration> average() const {
      if (ended == 0) return std::nullopt;
      return took / static_cast<int64_t>(ended);
    }
  };
  Ended waited_beside;

  // Since the first threads for jobs that waited, while jobs wait: how long the jobs took before, and those
  // begun since.
  struct Probe {
    Instant since;
    Duration job_time;
    size_t threads_before;
    size_t ended = 0;
    Duration took{};
  };
  std::optional<Probe> probe;
  // Once a probe has found the jobs slower beside more threads, the threads that it began with: for a while,
  // jobs that wait get no more, which a burst of them would otherwise double each time, and those beyond
  // them leave as soon as they are idle.
  struct NoFaster {
    size_t threads;
    Instant since;
  };
  std::optional<NoFaster> no_faster;

  bool is_no_faster(Instant now) const { return no_faster && now < no_faster->since + kIdleLife; }
  std::condition_variable watched;
  bool watching = false;
  bool stopping = false;
};

BlockingPool::BlockingPool(size_t threads, size_t max_threads)
    : queue_(std::make_shared<Queue>(threads, std::max(threads, max_threads))) {
  std::unique_lock lock(queue_->mutex);
  queue_->add_threads(queue_, threads, lock);
  if (queue_->max_threads > threads) queue_->watch(queue_, lock);
}

BlockingPool::~BlockingPool() {
  const std::scoped_lock lock(queue_->mutex);
  queue_->stopping = true;
  for (auto* worker : queue_->idle) worker->woken.notify_one();
  queue_->watched.notify_one();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(queue_->mutex);
  if (queue_->hand_to_idle(job)) return;
  queue_->jobs.push_back({std::move(job), monotonic_now()});
  queue_->grow(queue_, lock);
}

BlockingPool& blocking_pool() {
  static BlockingPool pool(kSharedThreads, kMaxSharedThreads);
  return pool;
}

BlockingPool& file_pool() {
  static BlockingPool pool(kFileThreads, kMaxFileThreads);
  return pool;
}

RunningJob::RunningJob() {
  ++running_jobs;
}

RunningJob::~RunningJob() {
  --running_jobs;
}

bool is_blocking_job_running() {
  return running_jobs > 0;
}

}  // namespace glanth
