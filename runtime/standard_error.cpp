#include "runtime/standard_error.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "base/fd.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

// Never destroyed: a thread that is still blocked in a write when the process exits must find it.
std::atomic<QueuedWriter*> writer = nullptr;
std::mutex starting;

}  // namespace

void start_standard_error_writer(QueuedWriter::DropNotice notice) {
  const std::scoped_lock lock(starting);
  if (writer.load() != nullptr) return;
  try {
    writer.store(new QueuedWriter(STDERR_FILENO, kStandardErrorCapacity, notice));
  } catch (const std::system_error&) {
    // Texts are written at once meanwhile, as they were before the start.
    ask_again_after_refusal([notice = std::move(notice)] { start_standard_error_writer(notice); });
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
