// One blocking job whose outcome any number of tasks, on any loops, wait for. Any thread may use it.
#pragma once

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

}  // namespace glanth
