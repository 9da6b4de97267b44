#include "runtime/blocking_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace glanth {
namespace {

constexpr size_t kSharedThreads = 6;

std::atomic<size_t> running_jobs;

}  // namespace

struct BlockingPool::Queue {
  // Empty once the pool is gone.
  std::move_only_function<void()> next_job() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (stopping) return nullptr;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::move_only_function<void()>> jobs;
  bool stopping = false;
};

BlockingPool::BlockingPool(size_t threads) : queue_(std::make_shared<Queue>()) {
  for (size_t i = 0; i < threads; ++i) {
    std::thread([queue = queue_] {
      while (auto job = queue->next_job()) {
        ++running_jobs;
        job();
        --running_jobs;
      }
    }).detach();
  }
}

BlockingPool::~BlockingPool() {
  const std::scoped_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  const std::scoped_lock lock(queue_->mutex);
  queue_->jobs.push_back(std::move(job));
  queue_->changed.notify_one();
}

BlockingPool& blocking_pool() {
  static BlockingPool pool(kSharedThreads);
  return pool;
}

bool is_blocking_job_running() {
  return running_jobs > 0;
}

}  // namespace glanth
