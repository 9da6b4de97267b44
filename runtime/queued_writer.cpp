#include "runtime/queued_writer.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

// Texts to be written with one call, in order, and the events that each stands for.
class Round {
 public:
  // Begins with the rest of a text that an earlier round began, which comes before anything else.
  explicit Round(std::string rest) : bytes_(std::move(rest)), rest_end_(bytes_.size()) {}

  // An event is 1; a notice stands for the events that it reports.
  void add(std::string_view text, uint64_t events) {
    bytes_ += text;
    pieces_.push_back({bytes_.size(), events});
  }

  std::string_view bytes() const { return bytes_; }

  // What a write that stopped after `written` bytes leaves: the rest of the text that it stopped in, and the
  // events of the texts that it never began.
  std::pair<std::string, uint64_t> left_after(size_t written) const {
    if (written < rest_end_) return {bytes_.substr(written, rest_end_ - written), events_from(0)};
    size_t begin = rest_end_;
    for (size_t piece = 0; piece < pieces_.size(); ++piece) {
      const auto [end, events] = pieces_[piece];
      if (written < end) {
        if (written == begin) return {"", events_from(piece)};
        return {bytes_.substr(written, end - written), events_from(piece + 1)};
      }
      begin = end;
    }
    return {"", 0};
  }

 private:
  uint64_t events_from(size_t first) const {
    uint64_t events = 0;
    for (size_t piece = first; piece < pieces_.size(); ++piece) events += pieces_[piece].second;
    return events;
  }

  std::string bytes_;
  size_t rest_end_;
  std::vector<std::pair<size_t, uint64_t>> pieces_;  // The end of each text, and its events.
};

}  // namespace

QueuedWriter::QueuedWriter(int fd, size_t capacity, DropNotice notice)
    : fd_(fd),
      capacity_(capacity),
      notice_(std::move(notice)),
      thread_(start_needed_thread("writing standard error", [this] { run(); })) {}

QueuedWriter::~QueuedWriter() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

bool QueuedWriter::write(std::string text) {
  {
    const std::scoped_lock lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(text));
  }
  queued_.notify_one();
  return true;
}

bool QueuedWriter::flush(Duration bound) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, bound, [this] { return is_idle(); });
}

bool QueuedWriter::is_idle() const {
  return queue_.empty() && dropped_ == 0 && !writing_;
}

void QueuedWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return !is_idle() || stopping_; });
    if (is_idle()) return;
    // A text is dropped only while the queue is full, so every drop counted now came after the queued texts.
    std::deque<std::string> texts = std::exchange(queue_, {});
    const uint64_t dropped = std::exchange(dropped_, 0);
    writing_ = true;
    lock.unlock();
    write_round(std::move(texts), dropped);
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

// A reader that has gone, or a full disk, has nobody to tell: what it loses waits for the next round's
// notice.
void QueuedWriter::write_round(std::deque<std::string> texts, uint64_t dropped) {
  Round round(std::move(unfinished_));
  if (lost_ > 0) round.add(notice_(lost_), lost_);
  for (const std::string& text : texts) round.add(text, 1);
  if (dropped > 0) round.add(notice_(dropped), dropped);
  auto [unfinished, lost] = round.left_after(write_until_error(fd_, round.bytes()));
  unfinished_ = std::move(unfinished);
  lost_ = lost;
}

}  // namespace glanth
