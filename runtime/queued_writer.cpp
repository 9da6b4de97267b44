#include "runtime/queued_writer.h"

#include "base/fd.h"

namespace glanth {

QueuedWriter::QueuedWriter(int fd, size_t capacity, DropNotice notice)
    : fd_(fd), capacity_(capacity), notice_(std::move(notice)), thread_([this] { run(); }) {}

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
    std::string bytes;
    for (const std::string& text : texts) bytes += text;
    // A reader that has gone has nobody to tell.
    const bool flowed = write_all(fd_, bytes).has_value();
    if (flowed && dropped > 0) std::ignore = write_all(fd_, notice_(dropped));
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

}  // namespace glanth
