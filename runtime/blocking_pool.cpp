#include "runtime/blocking_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace glanth {
namespace {

constexpr size_t kSharedThreads = 6;

// A job that hangs keeps its thread, so that these are what stand between a few of them and a pool that does
// nothing more.
constexpr size_t kMaxSharedThreads = 64;

// Each thread stands for a file that is being read, so this bounds only a host with more hung files than
// any configuration names.
constexpr size_t kFileThreads = 2;
constexpr size_t kMaxFileThreads = 4096;

constexpr std::chrono::seconds kIdleLife{10};

std::atomic<size_t> running_jobs;

}  // namespace

struct BlockingPool::Queue {
  Queue(size_t threads, size_t max) : base_threads(threads), max_threads(max) {}

  // Empty once the pool is gone, or when the thread is one too many.
  std::move_only_function<void()> next_job() {
    std::unique_lock lock(mutex);
    ++idle;
    while (!stopping && jobs.empty()) {
      if (threads <= base_threads) {
        changed.wait(lock);
      } else if (changed.wait_for(lock, kIdleLife) == std::cv_status::timeout && jobs.empty()) {
        break;
      }
    }
    --idle;
    if (stopping || jobs.empty()) {
      --threads;
      return nullptr;
    }
    auto job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  // Under the lock.
  void add_thread(const std::shared_ptr<Queue>& self) {
    std::thread([self] {
      while (auto job = self->next_job()) {
        const RunningJob running;
        job();
      }
    }).detach();
    ++threads;
  }

  const size_t base_threads;
  const size_t max_threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::move_only_function<void()>> jobs;
  size_t threads = 0;
  size_t idle = 0;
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
  queue_->changed.notify_all();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  const std::scoped_lock lock(queue_->mutex);
  queue_->jobs.push_back(std::move(job));
  if (queue_->jobs.size() > queue_->idle && queue_->threads < queue_->max_threads) {
    try {
      queue_->add_thread(queue_);
    } catch (const std::system_error&) {
      // The job waits for a busy thread.
    }
  }
  queue_->changed.notify_one();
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
