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

// A job that has run this long may never end, so that the jobs queued behind it get threads of their own. Far
// below any check's time-out, and far above a read from a file system that answers.
constexpr std::chrono::milliseconds kStuckJob{20};

std::atomic<size_t> running_jobs;

}  // namespace

struct BlockingPool::Queue {
  struct Worker {
    std::condition_variable woken;
    std::move_only_function<void()> job;  // Handed over by `submit` while the worker is idle.
    std::optional<Instant> running_since;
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

  // Under the lock: how many threads the queued jobs get now, or when to look again. Busy workers that have
  // all been in their jobs past `kStuckJob` are likely to stay there, so the jobs behind them get as many
  // again; one that answers soon will take the next job itself.
  std::optional<size_t> threads_wanted(Instant now, Instant& look_again) const {
    if (jobs.empty() || workers.size() >= max_threads) return std::nullopt;
    std::optional<Instant> youngest;
    size_t busy = 0;
    for (const Worker& worker : workers) {
      if (!worker.running_since) continue;
      ++busy;
      youngest = std::max(youngest.value_or(*worker.running_since), *worker.running_since);
    }
    // Workers that have just been made take jobs of their own accord.
    if (jobs.size() <= workers.size() - busy - idle.size()) {
      look_again = now + kStuckJob;
      return 0;
    }
    if (youngest && now < *youngest + kStuckJob) {
      look_again = *youngest + kStuckJob;
      return 0;
    }
    return std::min({jobs.size(), std::max<size_t>(busy, 1), max_threads - workers.size()});
  }

  // Under the lock.
  void grow(const std::shared_ptr<Queue>& self) {
    Instant look_again;
    const auto wanted = threads_wanted(monotonic_now(), look_again);
    for (size_t i = 0; i < wanted.value_or(0); ++i) {
      Worker* worker = add_thread(self);
      if (worker == nullptr) return;
      worker->job = std::move(jobs.front());
      worker->running_since = monotonic_now();
      jobs.pop_front();
    }
    if (wanted == 0) watch(self);
  }

  // Under the lock. The new worker looks for a job once the lock is free.
  Worker* add_thread(const std::shared_ptr<Queue>& self) {
    const auto place = workers.emplace(workers.end());
    try {
      std::thread([self, place] { self->serve(place); }).detach();
    } catch (const std::system_error&) {
      workers.erase(place);
      return nullptr;
    }
    return &*place;
  }

  // Under the lock. While jobs wait behind busy workers, one thread looks again when they may have got stuck.
  void watch(const std::shared_ptr<Queue>& self) {
    if (watching) return watched.notify_one();
    try {
      std::thread([self] { self->watch_busy(self); }).detach();
      watching = true;
    } catch (const std::system_error&) {
      // The jobs wait for a busy thread.
    }
  }

  // Ends when no job waits.
  void watch_busy(const std::shared_ptr<Queue>& self) {
    std::unique_lock lock(mutex);
    Instant look_again;
    while (!stopping) {
      const auto wanted = threads_wanted(monotonic_now(), look_again);
      if (!wanted) break;
      if (*wanted == 0) {
        watched.wait_until(lock, look_again);
      } else {
        grow(self);
      }
    }
    watching = false;
  }

  void serve(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex);
    while (self->job || take_next(*self, lock)) {
      auto job = std::move(self->job);
      lock.unlock();
      {
        const RunningJob running;
        job();
        job = nullptr;
      }
      lock.lock();
      self->running_since.reset();
    }
    workers.erase(self);
  }

  // Under the lock: gives the worker its next job, or leaves it without one when it is to end.
  bool take_next(Worker& worker, std::unique_lock<std::mutex>& lock) {
    if (stopping) return false;
    if (!jobs.empty()) {
      worker.job = std::move(jobs.front());
      jobs.pop_front();
      worker.running_since = monotonic_now();
      return true;
    }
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
  std::deque<std::move_only_function<void()>> jobs;
  std::list<Worker> workers;
  std::vector<Worker*> idle;  // The one that became idle last at the back.
  std::condition_variable watched;
  bool watching = false;
  bool stopping = false;
};

BlockingPool::BlockingPool(size_t threads, size_t max_threads)
    : queue_(std::make_shared<Queue>(threads, std::max(threads, max_threads))) {
  const std::scoped_lock lock(queue_->mutex);
  for (size_t i = 0; i < threads; ++i) queue_->add_thread(queue_);
}

BlockingPool::~BlockingPool() {
  const std::scoped_lock lock(queue_->mutex);
  queue_->stopping = true;
  for (auto* worker : queue_->idle) worker->woken.notify_one();
  queue_->watched.notify_one();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  const std::scoped_lock lock(queue_->mutex);
  if (queue_->hand_to_idle(job)) return;
  queue_->jobs.push_back(std::move(job));
  queue_->grow(queue_);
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
