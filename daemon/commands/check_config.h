// `glanth check-config`: loads the configuration as the server would, and prints the verdict. Logs nothing.
#pragma once

#include <string>

#include "daemon/commands/command_line.h"
#include "runtime/task.h"

namespace glanth {

// Gives the exit status.
Task<int> check_config(std::string path, CheckConfigArgs args);

}  // namespace glanth
