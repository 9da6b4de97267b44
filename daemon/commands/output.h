// How the commands write: results to standard output, messages to standard error.
#pragma once

#include <string_view>

#include "daemon/config/problem.h"
#include "daemon/server/exit_status.h"

namespace glanth {

// False, after a message, if the text could not be written. A reader that has gone away is no failure.
[[nodiscard]] bool write_stdout(std::string_view text);

void write_stderr_line(std::string_view line);

// Writes a line for each problem, and gives the exit status.
int refuse_config(const ConfigProblems& problems);

}  // namespace glanth
