// `glanth check-config`: loads the configuration as the server would, and prints the verdict. Logs nothing.
#pragma once

#include <string>

#include "daemon/commands/child_work.h"
#include "daemon/commands/command_line.h"
#include "runtime/task.h"

namespace glanth {

// Gives the exit status, and tells it before it ends the plugins that validated the options, since one that
// a file system holds takes seconds to end.
Task<int> check_config(std::string path, CheckConfigArgs args, StatusTeller tell);

}  // namespace glanth
