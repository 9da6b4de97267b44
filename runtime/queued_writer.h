// Writes text to a descriptor from a thread of its own, so that no other thread ever waits for the reader.
// Any thread may queue; a reader that stops reading costs the text that finds the queue full, never time.
// Each text is one line: a write that fails loses whole texts, counted, and one that stops within a text
// finishes it before anything else is written, so that no line starts inside another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"

namespace glanth {

class QueuedWriter {
 public:
  // What is written where texts were dropped, given their number.
  using DropNotice = std::function<std::string(uint64_t dropped)>;

  // The notice is made on the writer's thread, when the texts before it have been written. Throws
  // std::system_error when the system refuses the thread.
  QueuedWriter(int fd, size_t capacity, DropNotice notice);
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Writes what is queued, waiting for the reader however long it takes.
  ~QueuedWriter();

  // Keeps the order of the calls. False when the queue is full and the text is dropped.
  bool write(std::string text);

  // Waits at most `bound` for the queue to be written; false if it was not.
  bool flush(Duration bound);

 private:
  void run();
  bool is_idle() const;
  void write_round(std::deque<std::string> texts, uint64_t dropped);

  const int fd_;
  const size_t capacity_;
  const DropNotice notice_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  uint64_t dropped_ = 0;  // Since the texts that are queued now, which are older.
  bool writing_ = false;
  bool stopping_ = false;

  // The writer's thread alone: what failed writes left behind, for the next round.
  std::string unfinished_;  // The rest of a text that was partly written.
  uint64_t lost_ = 0;       // Texts that failed writes lost, not yet in a notice.

  std::jthread thread_;
};

}  // namespace glanth
