#include "daemon/plugin/link.h"

#include <algorithm>

#include "runtime/race.h"

namespace glanth {
namespace {

// The requester's own clock started a moment before ours.
constexpr Duration kOverdueMargin = 20ms;

void set_id(Request::Any& request, uint64_t id) {
  if (auto* check = std::get_if<Request::Check>(&request)) check->id = id;
  if (auto* validate = std::get_if<Request::Validate>(&request)) validate->id = id;
}

}  // namespace

std::string no_answer_text(NoAnswer why, std::string_view plugin) {
  switch (why) {
    case NoAnswer::Unavailable: return fmt::format("plugin {} unavailable", plugin);
    case NoAnswer::Busy: return fmt::format("plugin {} busy: it is not reading its requests", plugin);
    case NoAnswer::Exited: return "plugin exited";
  }
  std::unreachable();
}

// Takes a request out of the table however its wait ends, since the table points into the requester's frame.
class PluginLink::RequestGuard {
 public:
  RequestGuard(PluginLink& link, uint64_t id, Duration budget)
      : link_(link), id_(id), overdue_at_(from_now(budget - std::min(budget / 2, kOverdueMargin))) {}
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  ~RequestGuard() {
    if (id_) link_.withdraw(*id_, overdue_at_);
  }

  void let_go() { link_.let_go(*std::exchange(id_, std::nullopt)); }

 private:
  PluginLink& link_;
  std::optional<uint64_t> id_;
  Instant overdue_at_;
};

Task<PluginLink::Answer> PluginLink::ask(Request::Any request, Duration budget, const Wakeup* unwanted) {
  Pending pending;
  CO_TRY_ASSIGN(const uint64_t id, submit(request, pending));
  RequestGuard guard(*this, id, budget);
  queue_changed_.notify();
  if (!unwanted) {
    co_await pending.settled.wait();
  } else if ((co_await race(pending.settled.wait(), unwanted->wait())).index() == 1) {
    guard.let_go();
  }
  co_return std::move(pending.answer);
}

Result<uint64_t, NoAnswer> PluginLink::submit(Request::Any& request, Pending& pending) {
  const std::scoped_lock lock(mutex_);
  if (!accepting_) return std::unexpected(NoAnswer::Unavailable);
  const uint64_t id = next_id_++;
  // The line that is being written has left the queue. A queue that is full only because the plugin's loop
  // has not given the writer its turn is full all the same: nothing else bounds it.
  if (saturating_sub(unwritten_.size(), size_t{writing_}) >= kQueueCapacity)
    return std::unexpected(NoAnswer::Busy);
  set_id(request, id);
  const size_t start = queue_.size();
  queue_.append(encode_request(request)).push_back('\n');
  queued_.push_back({id, queue_.size() - start});
  unwritten_.push_back(id);
  pending_.emplace(id, &pending);
  return id;
}

void PluginLink::withdraw(uint64_t id, Instant overdue_at) {
  const std::scoped_lock lock(mutex_);
  if (pending_.erase(id) == 0 || monotonic_now() < overdue_at) return;
  if (!reached_plugin(id)) {
    ++unsent_;
    fell_behind_.notify();
    return;
  }
  if (++unanswered_ != kMaxUnanswered) return;
  unresponsive_ = true;
  went_unanswered_.notify();
}

void PluginLink::let_go(uint64_t id) {
  const std::scoped_lock lock(mutex_);
  if (pending_.erase(id) == 0) return;
  const auto queued = std::ranges::lower_bound(queued_, id, {}, &QueuedLine::id);
  if (queued == queued_.end() || queued->id != id) return;
  size_t start = 0;
  for (auto before = queued_.begin(); before != queued; ++before) start += before->size;
  queue_.erase(start, queued->size);
  queued_.erase(queued);
  unwritten_.erase(std::ranges::find(unwritten_, id));
}

void PluginLink::open() {
  const std::scoped_lock lock(mutex_);
  accepting_ = true;
  unanswered_ = 0;
  unresponsive_ = false;
}

void PluginLink::refuse_requests() {
  const std::scoped_lock lock(mutex_);
  accepting_ = false;
  queue_changed_.notify();
}

void PluginLink::close() {
  refuse_requests();
  const std::scoped_lock lock(mutex_);
  writing_ = false;
  pipe_full_ = false;
  queue_.clear();
  queued_.clear();
  unwritten_.clear();
  for (const auto& [id, pending] : pending_) pending->settled.notify();
  pending_.clear();
}

Task<std::optional<std::string>> PluginLink::next_lines() {
  while (true) {
    auto lines = take_lines();
    if (!lines || !lines->empty()) co_return lines;
    co_await queue_changed_.wait();
  }
}

std::optional<std::string> PluginLink::take_lines() {
  const std::scoped_lock lock(mutex_);
  writing_ = !queue_.empty();
  if (!writing_ && !accepting_) return std::nullopt;
  queued_.clear();
  return std::exchange(queue_, {});
}

void PluginLink::count_written(std::string_view bytes, size_t left) {
  const auto lines = std::ranges::count(bytes, '\n');
  const std::scoped_lock lock(mutex_);
  unwritten_.erase(unwritten_.begin(),
                   unwritten_.begin() + std::min<ptrdiff_t>(lines, std::ssize(unwritten_)));
  pipe_full_ = left > 0;
}

bool PluginLink::reached_plugin(uint64_t id) const {
  return pipe_full_ || unwritten_.empty() || id < unwritten_.front();
}

bool PluginLink::deliver(uint64_t id, Response::Any response) {
  const std::scoped_lock lock(mutex_);
  unanswered_ = 0;
  unresponsive_ = false;
  const auto entry = pending_.extract(id);
  if (!entry) return false;
  entry.mapped()->answer = std::move(response);
  entry.mapped()->settled.notify();
  return true;
}

Task<> PluginLink::wait_until_unresponsive() {
  while (!is_unresponsive()) co_await went_unanswered_.wait();
}

bool PluginLink::is_unresponsive() {
  const std::scoped_lock lock(mutex_);
  return unresponsive_;
}

Task<> PluginLink::wait_until_behind() {
  co_await fell_behind_.wait();
}

size_t PluginLink::take_unsent() {
  const std::scoped_lock lock(mutex_);
  return std::exchange(unsent_, 0);
}

}  // namespace glanth
