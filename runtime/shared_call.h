// One blocking job whose outcome any number of tasks, on any loops, wait for. Any thread may use it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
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

  Instant began() const { return began_; }

  // A copy of the outcome. Cancelling the wait leaves the job and the other waiters alone, and takes the
  // waiter off the list, so that a job that never ends does not gather the checks that gave up on it.
  static Task<T> wait(std::shared_ptr<SharedCall> call) {
    const Waiter waiter{call};
    while (true) {
      if (auto outcome = call->outcome_or_register(waiter)) co_return *std::move(outcome);
      co_await waiter.done.wait();
    }
  }

  // For a thread that may block: a copy of the outcome, or nothing once `deadline` has passed, or once the
  // job has run for `longest`. Giving up leaves the job and the other waiters alone, and leaves nothing
  // behind.
  static std::optional<T> wait_until(const std::shared_ptr<SharedCall>& call, Instant deadline,
                                     Duration longest = Duration::max()) {
    const Instant until = std::min(deadline, saturating_add(call->began_, longest));
    std::unique_lock lock(call->mutex_);
    call->ended_.wait_until(lock, until, [&call] { return call->outcome_.has_value(); });
    return call->outcome_;
  }

 private:
  struct Waiter {
    explicit Waiter(std::shared_ptr<SharedCall> call)
        : call(std::move(call)), token(this->call->next_token()) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() { call->leave(token); }

    std::shared_ptr<SharedCall> call;
    uint64_t token;
    Wakeup done;
  };

  uint64_t next_token() {
    const std::scoped_lock lock(mutex_);
    return next_token_++;
  }

  std::optional<T> outcome_or_register(const Waiter& waiter) {
    const std::scoped_lock lock(mutex_);
    if (!outcome_) waiters_.try_emplace(waiter.token, waiter.done);
    return outcome_;
  }

  void leave(uint64_t token) {
    const std::scoped_lock lock(mutex_);
    waiters_.erase(token);
  }

  void finish(T outcome) {
    std::map<uint64_t, Wakeup> waiters;
    {
      const std::scoped_lock lock(mutex_);
      outcome_.emplace(std::move(outcome));
      waiters.swap(waiters_);
    }
    ended_.notify_all();
    for (const auto& [token, waiter] : waiters) waiter.notify();
  }

  const Instant began_ = monotonic_now();
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<T> outcome_;
  std::map<uint64_t, Wakeup> waiters_;
  uint64_t next_token_ = 0;
};

// The calls under way, at most one for each key. A caller that comes while the call of its key runs waits for
// that one; one that comes after it has ended starts another. So a key whose job hangs holds one thread of
// the pool however many callers come for it. Any thread may use it.
template <typename Key, typename T>
class SharedCalls {
 public:
  // The function runs on the pool to its end, even when nobody waits for it any more. It must not throw, and
  // what it uses must outlive it, as this object must.
  template <typename Function>
  Task<T> run(BlockingPool& pool, const Key& key, Function function) {
    return SharedCall<T>::wait(join_or_start(pool, key, std::move(function)));
  }

  // The same for a thread that may block, which waits until `deadline` at most, and no longer than until the
  // call has run for `longest`: one who comes for a call that has hung past that learns so at once.
  template <typename Function>
  std::optional<T> run_until(BlockingPool& pool, const Key& key, Function function, Instant deadline,
                             Duration longest = Duration::max()) {
    return SharedCall<T>::wait_until(join_or_start(pool, key, std::move(function)), deadline, longest);
  }

  // Whether the call of the key runs, and has run for `longest`: without a look of one's own.
  bool has_run_for(const Key& key, Duration longest) {
    const std::scoped_lock lock(mutex_);
    const auto running = running_.find(key);
    return running != running_.end() && monotonic_now() - running->second->began() >= longest;
  }

  // The call of the key, started unless it runs, for a caller that waits for it later: so that several calls
  // run at once.
  template <typename Function>
  std::shared_ptr<SharedCall<T>> start(BlockingPool& pool, const Key& key, Function function) {
    return join_or_start(pool, key, std::move(function));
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
