/*
 * Passes text to standard output and lines to standard error, where a failed write of the output
 * is reported too.
 */
#include "daemon/commands/output.h"

#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "runtime/standard_error.h"

namespace glanth {

bool write_stdout(std::string_view text) {
  const IoResult<> written = write_all(STDOUT_FILENO, text);
  // EPIPE comes back only where SIGPIPE is ignored, blocked or handled; otherwise the signal ends
  // the process first.
  if (written || written.error().is(EPIPE)) return true;
  write_stderr_line(fmt::format("cannot write the output: {}", written.error()));
  return false;
}

void write_stderr_line(std::string_view line) {
  write_standard_error(fmt::format("{}\n", line));
}

int refuse_config(const ConfigProblems& problems) {
  for (const ConfigProblem& problem : problems) write_stderr_line(problem_line(problem));
  return kExitInvalid;
}

}  // namespace glanth
