/*
 * Queues messages in order and, once the waiting checks would pass the capacity, merges new checks
 * into those already waiting. A message's number is the count popped before it plus its place in
 * the queue, so it stays the same as the front moves on. Two maps lead from a generation to its
 * latest waiting entry. A push within capacity appends and updates the maps only if they exist; a
 * push of checks beyond it builds them first, then folds or appends.
 */
#include "daemon/store/writer_channel.h"

#include <utility>

namespace glanth {

void fold_report(CheckReport& earlier, CheckReport later) {
  std::shared_ptr<FoldedReports> folded = std::move(earlier.folded);
  if (!folded) {
    folded = std::make_shared<FoldedReports>();
  } else if (folded.use_count() > 1) {
    // The pointer has left `earlier` by now, so a count above one means that another holder shares
    // these figures, and they must not change under it.
    folded = std::make_shared<FoldedReports>(*folded);
  }
  ++folded->counted.checks[std::to_underlying(earlier.outcome)];
  if (earlier.from) {
    ++folded->counted.transitions[std::to_underlying(earlier.state)];
    std::vector<HistoryEntry>& transitions = folded->transitions;
    transitions.push_back({earlier.checked_at, *earlier.from, earlier.state, std::move(earlier.reason)});
    // Only the list loses its oldest entry; `counted.transitions` still includes it.
    if (transitions.size() > kMaxHistoryEntries) transitions.erase(transitions.begin());
  }
  earlier = std::move(later);
  // Must follow the assignment, which overwrites this pointer with that of `later`.
  earlier.folded = std::move(folded);
}

bool WriterQueue::push(WriterMessage& message) {
  if (auto* reports = std::get_if<CheckReports>(&message)) {
    push_reports(std::move(*reports));
  } else if (auto* check = std::get_if<CheckNotCounted>(&message)) {
    push_not_counted(*check);
  } else {
    push_other(std::move(message));
  }
  return true;
}

std::optional<WriterMessage> WriterQueue::pop() {
  if (messages_.empty()) return std::nullopt;
  std::optional<WriterMessage> message(std::move(messages_.front()));
  messages_.pop_front();
  ++popped_;
  if (const auto* reports = std::get_if<CheckReports>(&*message)) checks_ -= reports->size();
  if (std::holds_alternative<CheckNotCounted>(*message)) --checks_;
  // Entries for popped messages stay in the maps until here, and `queued` turns their numbers into
  // null.
  if (messages_.empty()) forget_index();
  return message;
}

void WriterQueue::push_reports(CheckReports reports) {
  // With a capacity of 16384 and 16380 checks waiting, a batch of four is appended whole, while
  // each report of a batch of five is folded or appended by itself.
  if (!is_behind(reports.size())) {
    const uint64_t number = popped_ + messages_.size();
    for (size_t report = 0; indexed_ && report < reports.size(); ++report) {
      latest_reports_.insert_or_assign(reports[report].generation, Place{number, report});
    }
    checks_ += reports.size();
    push_back(std::move(reports));
    return;
  }
  index_queued();
  for (CheckReport& report : reports) {
    const auto latest = latest_reports_.find(report.generation);
    if (latest != latest_reports_.end()) {
      if (WriterMessage* message = queued(latest->second.message)) {
        // The merged report keeps its old place, and `checks_` stays as it is because `pop`
        // subtracts the size of the vector, which has not grown.
        fold_report(std::get<CheckReports>(*message)[latest->second.report], std::move(report));
        continue;
      }
    }
    // Comes before the number is worked out, since it may append a message.
    CheckReports& tail = open_tail();
    latest_reports_.insert_or_assign(report.generation, Place{popped_ + messages_.size() - 1, tail.size()});
    tail.push_back(std::move(report));
    ++checks_;
  }
}

// When behind with nothing of this generation still waiting, the check is appended all the same,
// so `checks_` can pass the capacity.
void WriterQueue::push_not_counted(CheckNotCounted check) {
  if (is_behind(1)) {
    index_queued();
    const auto latest = latest_not_counted_.find(check.generation);
    WriterMessage* message = latest != latest_not_counted_.end() ? queued(latest->second) : nullptr;
    if (message) {
      ++std::get<CheckNotCounted>(*message).folded[std::to_underlying(check.outcome)];
      return;
    }
  }
  ++checks_;
  const uint64_t number = push_back(check);
  if (indexed_) latest_not_counted_.insert_or_assign(check.generation, number);
}

void WriterQueue::push_other(WriterMessage message) {
  // The peers' status, which may change at every tick of theirs, changes nothing that a report means.
  if (!std::holds_alternative<PeersStatus>(message)) forget_index();
  push_back(std::move(message));
}

// From the newest message back, so that the first of a backend found is its latest.
void WriterQueue::index_queued() {
  if (std::exchange(indexed_, true)) return;
  for (uint64_t number = popped_ + messages_.size(); number-- > popped_;) {
    WriterMessage& message = messages_[number - popped_];
    if (const auto* reports = std::get_if<CheckReports>(&message)) {
      for (size_t report = reports->size(); report-- > 0;) {
        latest_reports_.try_emplace((*reports)[report].generation, Place{number, report});
      }
    } else if (const auto* check = std::get_if<CheckNotCounted>(&message)) {
      latest_not_counted_.try_emplace(check->generation, number);
    } else if (!std::holds_alternative<PeersStatus>(message)) {
      // Ends at the kinds for which `push_other` drops the maps, so a rebuild cannot reach behind
      // one.
      return;
    }
  }
}

void WriterQueue::forget_index() {
  indexed_ = false;
  latest_reports_.clear();
  latest_not_counted_.clear();
}

uint64_t WriterQueue::push_back(WriterMessage message) {
  messages_.push_back(std::move(message));
  return popped_ + messages_.size() - 1;
}

WriterMessage* WriterQueue::queued(uint64_t number) {
  // With `popped_` at 11, number 10 gives null and number 12 is `messages_[1]`.
  return number >= popped_ ? &messages_[number - popped_] : nullptr;
}

CheckReports& WriterQueue::open_tail() {
  if (messages_.empty() || !std::holds_alternative<CheckReports>(messages_.back())) push_back(CheckReports());
  return std::get<CheckReports>(messages_.back());
}

}  // namespace glanth
