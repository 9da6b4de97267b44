// The writer's channel. While the writer is behind, a backend's reports fold into its latest one, so that
// what waits for the writer stays within bounds however long it is held up, and yet the store and the
// history end as if nothing had been folded. Any thread may send.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "daemon/store/writer_message.h"
#include "runtime/channel.h"

namespace glanth {

// Makes `earlier` into `later`, which is as a check task sent it, and keeps in it what `earlier` counted and
// changed.
void fold_report(CheckReport& earlier, CheckReport later);

// Held by the channel, under its lock.
class WriterQueue {
 public:
  // Checks, which take about 100 bytes each. Many times what the writer takes in one pass.
  static constexpr size_t kDefaultCapacity = 16384;

  explicit WriterQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Takes every message: only checks come faster than the writer takes them, and those are folded.
  bool push(WriterMessage& message);
  std::optional<WriterMessage> pop();
  bool empty() const { return messages_.empty(); }

 private:
  struct Place {
    uint64_t message;
    size_t report;
  };

  bool is_behind(size_t more_checks) const { return checks_ + more_checks > capacity_; }
  void push_reports(CheckReports reports);
  void push_not_counted(CheckNotCounted check);
  void push_other(WriterMessage message);
  uint64_t push_back(WriterMessage message);
  void index_queued();
  void forget_index();
  WriterMessage* queued(uint64_t number);
  CheckReports& open_tail();

  size_t capacity_;
  std::deque<WriterMessage> messages_;
  uint64_t popped_ = 0;  // So the front message is number `popped_`.
  size_t checks_ = 0;    // Reports and checks not counted, apart from those folded.

  // The latest of each backend, by generation, since the last message of another kind but the peers'
  // status. Nothing is folded past such a message, after which a report may mean something else. Made only
  // once the queue is behind, and kept from then on until it is forgotten.
  bool indexed_ = false;
  std::unordered_map<uint64_t, Place> latest_reports_;
  std::unordered_map<uint64_t, uint64_t> latest_not_counted_;
};

using WriterChannel = Channel<WriterMessage, WriterQueue>;

}  // namespace glanth
