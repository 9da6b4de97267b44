/*
 * Turns the tasks of one thread. Each turn runs the functions posted to the inbox, then the tasks
 * that are ready, then asks the poller for events, wakes the waiters of those descriptors and
 * queues the timers that are due. Only the inbox is shared between threads: its mutex guards the
 * list of functions, and every handle keeps it alive, even after the loop has gone.
 */
#include "runtime/loop.h"

#include <mutex>
#include <stdexcept>

#include "runtime/job.h"

namespace glanth {
namespace {

// The 64th operation ends the turn: spend_turn() counts down before it compares, so 63 pass and
// the next one yields.
constexpr int kOperationsPerTurn = 64;

// When a loop falls behind, the tasks that are under way get to finish between one batch of new ones and the
// next. Otherwise all would be under way together, each holding its socket and its memory.
constexpr int kTimersPerTurn = 64;

thread_local Loop* current_loop = nullptr;

Poller open_poller() {
  auto poller = Poller::open();
  if (!poller) throw std::runtime_error(poller.error().to_string());
  return *std::move(poller);
}

}  // namespace

struct LoopHandle::Inbox {
  using Functions = std::vector<std::move_only_function<void()>>;

  Functions take() {
    const std::scoped_lock lock(mutex);
    return std::exchange(functions, {});
  }

  Functions close() {
    const std::scoped_lock lock(mutex);
    closed = true;
    // Handed out rather than cleared here, so that destructors run after the mutex is released and
    // may themselves post.
    return std::exchange(functions, {});
  }

  // Kept here and not in the Loop, since post() rings it after unlocking, when the loop may
  // already have ended.
  Poller poller = open_poller();
  std::mutex mutex;
  Functions functions;
  bool closed = false;
};

void LoopHandle::post(std::move_only_function<void()> function) const {
  std::unique_lock lock(inbox_->mutex);
  if (inbox_->closed) return;
  inbox_->functions.push_back(std::move(function));
  // take() empties the whole list, so one ring covers everything that is posted until then.
  const bool is_first = inbox_->functions.size() == 1;
  lock.unlock();
  if (is_first) inbox_->poller.interrupt();
}

bool LoopHandle::is_current() const {
  return current_loop && current_loop->handle().inbox_ == inbox_;
}

Loop::Loop() : detached_(std::make_unique<JobSet>()) {
  handle_.inbox_ = std::make_shared<LoopHandle::Inbox>();
  current_loop = this;
}

Loop::~Loop() {
  // Closed first, so that whatever the cancelled tasks post is dropped instead of queued for a
  // loop that will not turn again.
  handle_.inbox_->close();
  detached_->cancel_all();
  current_loop = nullptr;
}

Loop& Loop::current() {
  return *current_loop;
}

Loop::Watchers& Loop::watchers(int fd) {
  while (std::cmp_less_equal(watchers_.size(), fd)) watchers_.emplace_back();
  return watchers_[fd];
}

Poller& Loop::poller() {
  return handle_.inbox_->poller;
}

void Loop::run_until_done(std::coroutine_handle<> root) {
  Waiter start{.task = root};
  ready_.push_back(start);
  while (true) {
    run_posted_functions();
    run_ready_tasks();
    // Checked before waiting, because once the root has ended there may be no event left to end
    // the wait.
    if (root.done()) return;
    wait_for_events();
  }
}

void Loop::run_ready_tasks() {
  WaiterList batch;
  // Tasks that become ready during this round wait for the next turn, so a task that keeps
  // yielding cannot shut out events and timers.
  batch.swap(ready_);
  while (!batch.empty()) {
    const std::coroutine_handle<> task = batch.front().task;
    batch.pop_front();
    turn_left_ = kOperationsPerTurn;
    task.resume();
  }
}

void Loop::run_posted_functions() {
  for (auto& function : handle_.inbox_->take()) function();
}

void Loop::wait_for_events() {
  std::optional<Duration> timeout;
  if (!ready_.empty()) {
    // Only looks for events, without sleeping. With neither a ready task nor a timer, the time-out
    // stays empty and the wait lasts until a descriptor or a post ends it.
    timeout = Duration::zero();
  } else if (const auto due = timers_.next_due()) {
    timeout = time_until(*due);
  }
  poller().wait(timeout, events_);
  for (const auto& [fd, is] : events_) {
    if (is.readable) watchers(fd).readers.wake_all();
    if (is.writable) watchers(fd).writers.wake_all();
  }

  // Timers come second, so that an answer that is there at its deadline still counts.
  const Instant now = monotonic_now();
  // If 200 timers are due, four turns take 64, 64, 64 and 8.
  for (int fired = 0; fired < kTimersPerTurn; ++fired) {
    TimerQueue::Timer* timer = timers_.take_due(now);
    if (!timer) break;
    ready_.push_back(*timer);
  }
}

}  // namespace glanth
