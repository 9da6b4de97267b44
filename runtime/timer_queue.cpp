#include "runtime/timer_queue.h"

#include <iterator>

namespace glanth {

void TimerQueue::Timer::leave() {
  unlink();  // From its entry, or from the loop's ready tasks once it has fired.
  if (!queue_) return;
  if (entry_->second.empty()) queue_->entries_.erase(entry_);
  queue_ = nullptr;
}

TimerQueue::~TimerQueue() {
  while (take_due(Instant::max())) continue;
}

// Timers are mostly added in the order that they fall due, so their place is sought from the back.
void TimerQueue::add(Timer& timer, Instant due) {
  timer.leave();
  timer.queue_ = this;
  timer.due_ = due;
  timer.entry_ = entries_.try_emplace(std::chrono::floor<std::chrono::milliseconds>(due)).first;
  WaiterList& timers = timer.entry_->second;
  auto place = timers.end();
  while (place != timers.begin() && static_cast<const Timer&>(*std::prev(place)).due_ > due) --place;
  timers.insert(place, timer);
}

std::optional<Instant> TimerQueue::next_due() const {
  if (entries_.empty()) return std::nullopt;
  return static_cast<const Timer&>(entries_.begin()->second.front()).due_;
}

TimerQueue::Timer* TimerQueue::take_due(Instant now) {
  if (entries_.empty()) return nullptr;
  auto& timer = static_cast<Timer&>(entries_.begin()->second.front());
  if (timer.due_ > now) return nullptr;
  timer.leave();
  return &timer;
}

}  // namespace glanth
