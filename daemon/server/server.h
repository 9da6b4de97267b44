// `glanth server`, from its first log line to its exit status.
#pragma once

#include <string>

#include "runtime/task.h"

namespace glanth {

// The loop that runs it becomes the control loop.
Task<int> run_server(std::string config_path);

}  // namespace glanth
