#include "daemon/store/writer_channel.h"

#include <utility>

namespace glanth {

void fold_report(CheckReport& earlier, CheckReport later) {
  std::shared_ptr<FoldedReports> folded = std::move(earlier.folded);
  if (!folded) {
    folded = std::make_shared<FoldedReports>();
  } else if (folded.use_count() > 1) {
    folded = std::make_shared<FoldedReports>(*folded);
  }
  ++folded->counted.checks[std::to_underlying(earlier.outcome)];
  if (earlier.from) {
    ++folded->counted.transitions[std::to_underlying(earlier.state)];
    std::vector<HistoryEntry>& transitions = folded->transitions;
    transitions.push_back({earlier.checked_at, *earlier.from, earlier.state, std::move(earlier.reason)});
    if (transitions.size() > kMaxHistoryEntries) transitions.erase(transitions.begin());
  }
  earlier = std::move(later);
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
  if (messages_.empty()) {
    latest_reports_.clear();
    latest_not_counted_.clear();
  }
  return message;
}

void WriterQueue::push_reports(CheckReports reports) {
  if (!is_behind(reports.size())) {
    const uint64_t number = popped_ + messages_.size();
    for (size_t report = 0; report < reports.size(); ++report) {
      latest_reports_.insert_or_assign(reports[report].generation, Place{number, report});
    }
    checks_ += reports.size();
    push_back(std::move(reports));
    return;
  }
  for (CheckReport& report : reports) {
    const auto latest = latest_reports_.find(report.generation);
    if (latest != latest_reports_.end()) {
      if (WriterMessage* message = queued(latest->second.message)) {
        fold_report(std::get<CheckReports>(*message)[latest->second.report], std::move(report));
        continue;
      }
    }
    CheckReports& tail = open_tail();
    latest_reports_.insert_or_assign(report.generation, Place{popped_ + messages_.size() - 1, tail.size()});
    tail.push_back(std::move(report));
    ++checks_;
  }
}

void WriterQueue::push_not_counted(CheckNotCounted check) {
  const auto latest = latest_not_counted_.find(check.generation);
  if (is_behind(1) && latest != latest_not_counted_.end()) {
    if (WriterMessage* message = queued(latest->second)) {
      ++std::get<CheckNotCounted>(*message).folded[std::to_underlying(check.outcome)];
      return;
    }
  }
  ++checks_;
  latest_not_counted_.insert_or_assign(check.generation, push_back(check));
}

void WriterQueue::push_other(WriterMessage message) {
  // The peers' status, which may change at every tick of theirs, changes nothing that a report means.
  if (!std::holds_alternative<PeersStatus>(message)) {
    latest_reports_.clear();
    latest_not_counted_.clear();
  }
  push_back(std::move(message));
}

uint64_t WriterQueue::push_back(WriterMessage message) {
  messages_.push_back(std::move(message));
  return popped_ + messages_.size() - 1;
}

WriterMessage* WriterQueue::queued(uint64_t number) {
  return number >= popped_ ? &messages_[number - popped_] : nullptr;
}

CheckReports& WriterQueue::open_tail() {
  if (messages_.empty() || !std::holds_alternative<CheckReports>(messages_.back())) push_back(CheckReports());
  return std::get<CheckReports>(messages_.back());
}

}  // namespace glanth
