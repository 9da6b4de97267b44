/*
 * Starts tasks by queuing a waiter with their frame in the current loop's ready list, so that
 * starting one never runs it inline. A Job wraps its task to keep the result and wake those who
 * join. A JobSet wraps it once more, so that a task that ends takes its own Job off the running
 * list.
 */
#include "runtime/job.h"

#include "runtime/loop.h"
#include "runtime/standard_error.h"

namespace glanth {

struct Job::State {
  Task<> run(Task<> task) {
    try {
      // As a temporary, the task releases its parameters when it ends rather than when the Job does.
      co_await Task<>(std::move(task));
      result.emplace();
    } catch (...) {
      result = std::unexpected(current_exception_text());
    }
    ended.wake_all();
  }

  std::optional<Result<>> result;
  WaitQueue ended;
  Waiter start;
  Task<> root;
};

Job::Job() = default;
Job::Job(Job&& other) noexcept = default;
Job& Job::operator=(Job&& other) noexcept = default;
Job::~Job() = default;

Job::Job(Task<> task) : state_(std::make_unique<State>()) {
  state_->root = state_->run(std::move(task));
  state_->start.task = state_->root.frame();
  Loop::current().ready().push_back(state_->start);
}

bool Job::is_running() const {
  return state_ && !state_->result;
}

const Result<>& Job::result() const {
  return state_->result.value();
}

Task<Result<>> Job::join() {
  while (is_running()) co_await state_->ended.wait();
  co_return state_ ? result() : Result<>();
}

void PinnedJob::start(Task<> task) {
  cancel();
  task_ = std::move(task);
  start_.task = task_.frame();
  Loop::current().ready().push_back(start_);
}

void PinnedJob::cancel() {
  // Comes first, since a start still queued would resume the frame that is destroyed next.
  start_.unlink();
  task_ = Task<>();
}

void JobSet::spawn(Task<> task) {
  const auto place = running_.emplace(running_.end());
  *place = Job(run(std::move(task), place));
}

void JobSet::cancel_all() {
  // One at a time, since a task that is cancelled may spawn another as it unwinds.
  while (!running_.empty()) {
    // Taken off the list before it is destroyed, so that a spawn during the unwinding finds the
    // list whole.
    const Job cancelled = std::move(running_.front());
    running_.pop_front();
  }
  shrunk_.wake_all();
}

Task<> JobSet::wait_until_fewer_than(size_t count) {
  while (size() >= count) co_await shrunk_.wait();
}

Task<> JobSet::run(Task<> task, std::list<Job>::iterator place) {
  const auto outcome = co_await catch_exceptions(std::move(task));
  if (!outcome) write_standard_error(fmt::format("a task failed: {}\n", outcome.error()));
  // Frees the job that ended before this one. This one's frame is still running, so its node is
  // only moved aside, and `size()` no longer counts it when the waiters wake.
  ended_.clear();
  ended_.splice(ended_.end(), running_, place);
  shrunk_.wake_all();
}

void detach(Task<> task) {
  Loop::current().detached().spawn(std::move(task));
}

}  // namespace glanth
