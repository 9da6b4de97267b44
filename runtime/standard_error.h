// The process's standard error. Until `start_standard_error_writer` a text is written at once, as the
// commands that end when they have printed want; from then on it goes through one writer thread, so that a
// reader that stops reading never holds up a loop.
#pragma once

#include <string>

#include "runtime/queued_writer.h"

namespace glanth {

// Texts that wait for a slow reader. What comes beyond them is dropped and counted.
inline constexpr size_t kStandardErrorCapacity = 4096;

// For as long as a loop may write. Later calls keep the first notice. A writer that the system refuses a
// thread is started once it gives one, and texts are written at once until then.
void start_standard_error_writer(QueuedWriter::DropNotice notice);

// One or more whole lines, each with its line feed.
void write_standard_error(std::string text);

// Waits at most `bound` for the queued texts to be written: false if the reader kept some of them waiting.
bool flush_standard_error(Duration bound);

}  // namespace glanth
