#include "plugin/response_writer.h"

#include "base/fd.h"

namespace glanth {

ResponseWriter::ResponseWriter(int output)
    : thread_([this, output](const std::stop_token& finishing) { write_until_finished(output, finishing); }) {
}

void ResponseWriter::owe_response() {
  const std::scoped_lock lock(mutex_);
  ++owed_;
}

ResponseWriter::Place ResponseWriter::hold_place() {
  const std::scoped_lock lock(mutex_);
  ++owed_;
  held_.emplace_back();
  return Place{first_held_ + held_.size() - 1};
}

void ResponseWriter::send_in_place(Place place, const Response::Any& response) {
  std::string line = encode_response(response) + '\n';
  const std::scoped_lock lock(mutex_);
  held_[static_cast<uint64_t>(place) - first_held_] = std::move(line);
  for (; !held_.empty() && held_.front(); ++first_held_) {
    lines_ += *held_.front();
    held_.pop_front();
  }
  --owed_;
  changed_.notify_one();
}

void ResponseWriter::send_response(const Response::Any& response) {
  const std::string line = encode_response(response) + '\n';
  const std::scoped_lock lock(mutex_);
  lines_ += line;
  --owed_;
  changed_.notify_one();
}

IoResult<> ResponseWriter::finish() {
  thread_.request_stop();
  thread_.join();
  return status_;
}

void ResponseWriter::write_until_finished(int output, const std::stop_token& finishing) {
  const auto has_lines = [this] { return !lines_.empty(); };
  while (true) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, finishing, has_lines)) {
      if (owed_ == 0) return;
      changed_.wait(lock, has_lines);
    }
    const std::string lines = std::exchange(lines_, {});
    lock.unlock();
    if (status_) status_ = write_all(output, lines);
  }
}

}  // namespace glanth
