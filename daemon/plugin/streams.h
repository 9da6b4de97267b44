// The tasks that serve the three standard streams of a plugin's process. Each ends when its stream does.
#pragma once

#include "daemon/plugin/host.h"
#include "daemon/plugin/lines.h"

namespace glanth {

// Also ends when the link refuses requests and none is left.
Task<> plugin_stdin_writer(AsyncFd& input, PluginLink& link);

// Closes the link at its end.
Task<> plugin_stdout_reader(PluginOutput output, PluginHost& host);

Task<> plugin_stderr_reader(PluginOutput output, std::string name);

}  // namespace glanth
