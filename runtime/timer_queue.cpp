#include "runtime/timer_queue.h"

namespace glanth {
namespace {

Instant end_of_millisecond(Instant due) {
  if (due > Instant::max() - 1ms) return due;
  return std::chrono::ceil<std::chrono::milliseconds>(due);
}

}  // namespace

void TimerQueue::Timer::leave() {
  if (!queue_) return;
  unlink();
  if (entry_->second.empty()) queue_->entries_.erase(entry_);
  queue_ = nullptr;
}

TimerQueue::~TimerQueue() {
  while (take_due(Instant::max())) continue;
}

void TimerQueue::add(Timer& timer, Instant due) {
  timer.queue_ = this;
  timer.entry_ = entries_.try_emplace(end_of_millisecond(due)).first;
  timer.entry_->second.push_back(timer);
}

std::optional<Instant> TimerQueue::next_due() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first;
}

TimerQueue::Timer* TimerQueue::take_due(Instant now) {
  if (entries_.empty() || entries_.begin()->first > now) return nullptr;
  auto& timer = static_cast<Timer&>(entries_.begin()->second.front());
  timer.leave();
  return &timer;
}

}  // namespace glanth
