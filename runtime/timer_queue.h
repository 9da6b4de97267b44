// The sleeping tasks of one loop. Those that fall due in the same millisecond share one entry, which keeps
// the queue small enough for the processor's cache when thousands of checks wait for their time-outs and for
// the same few ticks. Within an entry the timers stand in the order they fall due, to the nanosecond.
#pragma once

#include <map>
#include <optional>

#include "base/clock.h"
#include "runtime/wait_queue.h"

namespace glanth {

class TimerQueue {
  using Entries = std::map<Instant, WaiterList>;  // By the start of the millisecond.

 public:
  // Lives in the sleeping task's frame, or in an Alarm that outlives the sleep, and leaves the queue when it
  // is destroyed.
  class Timer : public Waiter {
   public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { leave(); }

    bool is_queued() const { return queue_ != nullptr; }

    // Within the queue that it is in.
    void move_to(Instant due) { queue_->add(*this, due); }

    // Also from where the loop put it once it fell due, so that its task is not resumed.
    void leave();

   private:
    friend class TimerQueue;

    TimerQueue* queue_ = nullptr;
    Entries::iterator entry_;
    Instant due_;
  };

  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  ~TimerQueue();

  // After those that fall due at the same instant. A timer that is queued already moves.
  void add(Timer& timer, Instant due);
  std::optional<Instant> next_due() const;

  // Removes the earliest timer if it is due by then; otherwise gives null.
  Timer* take_due(Instant now);

 private:
  Entries entries_;  // None is empty.
};

}  // namespace glanth
