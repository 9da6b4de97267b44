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
