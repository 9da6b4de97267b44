#include "runtime/standard_error.h"

#include <unistd.h>

#include <atomic>

#include "base/fd.h"

namespace glanth {
namespace {

// Never destroyed: a thread that is still blocked in a write when the process exits must find it.
std::atomic<QueuedWriter*> writer = nullptr;
std::mutex starting;

}  // namespace

void start_standard_error_writer(QueuedWriter::DropNotice notice) {
  const std::scoped_lock lock(starting);
  if (writer.load() == nullptr) {
    writer.store(new QueuedWriter(STDERR_FILENO, kStandardErrorCapacity, std::move(notice)));
  }
}

void write_standard_error(std::string text) {
  if (QueuedWriter* const queue = writer.load()) {
    queue->write(std::move(text));
  } else {
    // There is nowhere left to report a failure.
    std::ignore = write_all(STDERR_FILENO, text);
  }
}

bool flush_standard_error(Duration bound) {
  QueuedWriter* const queue = writer.load();
  return queue == nullptr || queue->flush(bound);
}

}  // namespace glanth
