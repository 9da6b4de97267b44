// One blocking job whose outcome any number of tasks, on any loops, wait for. Any thread may use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "runtime/wakeup.h"

namespace glanth {

template <typename T>
class SharedCall {
 public:
  // The function runs on the pool to its end, even when nobody waits for it any more. It must not throw.
  template <typename Function>
  static std::shared_ptr<SharedCall> start(BlockingPool& pool, Function function) {
    auto call = std::make_shared<SharedCall>();
    pool.submit([call, function = std::move(function)]() mutable { call->finish(function()); });
    return call;
  }

  // A copy of the outcome. Cancelling the wait leaves the job and the other waiters alone.
  static Task<T> wait(std::shared_ptr<SharedCall> call) {
    const Wakeup done;
    while (true) {
      if (auto outcome = call->outcome_or_register(done)) co_return *std::move(outcome);
      co_await done.wait();
    }
  }

 private:
  std::optional<T> outcome_or_register(const Wakeup& done) {
    const std::scoped_lock lock(mutex_);
    if (!outcome_) waiters_.push_back(done);
    return outcome_;
  }

  void finish(T outcome) {
    std::vector<Wakeup> waiters;
    {
      const std::scoped_lock lock(mutex_);
      outcome_.emplace(std::move(outcome));
      waiters.swap(waiters_);
    }
    for (const Wakeup& waiter : waiters) waiter.notify();
  }

  std::mutex mutex_;
  std::optional<T> outcome_;
  std::vector<Wakeup> waiters_;
};

// The calls under way, at most one for each key. A caller that comes while the call of its key runs waits for
// that one; one that comes after it has ended starts another. Any thread may use it.
template <typename Key, typename T>
class SharedCalls {
 public:
  // The function runs on the pool to its end, even when nobody waits for it any more. It must not throw, and
  // what it uses must outlive it, as this object must.
  template <typename Function>
  Task<T> run(BlockingPool& pool, const Key& key, Function function) {
    return SharedCall<T>::wait(join_or_start(pool, key, std::move(function)));
  }

 private:
  template <typename Function>
  std::shared_ptr<SharedCall<T>> join_or_start(BlockingPool& pool, const Key& key, Function function) {
    const std::scoped_lock lock(mutex_);
    auto& running = running_[key];
    if (!running) {
      running = SharedCall<T>::start(pool, [this, key, function = std::move(function)]() mutable {
        T outcome = function();
        const std::scoped_lock landed(mutex_);
        running_.erase(key);
        return outcome;
      });
    }
    return running;
  }

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<SharedCall<T>>> running_;
};

}  // namespace glanth
