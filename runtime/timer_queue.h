// The sleeping tasks of one loop. Those that are due in the same millisecond share one entry, which keeps the
// queue small enough for the processor's cache when thousands of checks wait for their time-outs and for the
// same few ticks. A timer therefore fires up to a millisecond late, never early.
#pragma once

#include <map>
#include <optional>

#include "base/clock.h"
#include "runtime/wait_queue.h"

namespace glanth {

class TimerQueue {
  using Entries = std::map<Instant, WaiterList>;

 public:
  // Lives in the sleeping task's frame, and leaves the queue when it is destroyed.
  class Timer : public Waiter {
   public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { leave(); }

   private:
    friend class TimerQueue;

    void leave();

    TimerQueue* queue_ = nullptr;
    Entries::iterator entry_;
  };

  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  ~TimerQueue();

  void add(Timer& timer, Instant due);
  std::optional<Instant> next_due() const;

  // Removes the earliest timer if it is due by then; otherwise gives null.
  Timer* take_due(Instant now);

 private:
  Entries entries_;  // None is empty.
};

}  // namespace glanth
