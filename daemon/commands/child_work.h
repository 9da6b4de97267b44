// Work of a command that may meet a file system that hangs, done in a child process of its own. A call that
// the file system holds keeps that child, which no signal can end until the call returns, but never the
// process that the caller waits for, such as a service manager's ExecReload or a script.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace glanth {

// Tells the caller the command's status once its answer is written, before the work that is left, such as
// ending its plugins, which a file system that hangs may draw out.
using StatusTeller = std::function<void(int status)>;

// Runs `work` in a child that writes the command's output itself, and gives the status that it tells, or
// else ends with, as soon as the child has it, whether or not the child can end. The child lets go of
// standard output and error once it has told, so that a reader of them is not kept waiting either. A child
// that ends without a status gives its end. Where no child can be made, the work runs here. Must be called
// before any thread is made, as only the calling thread goes on in the child.
int status_of_child_work(const std::function<int(const StatusTeller& tell)>& work);

// The text of a configuration file, whoever owns it, read plainly by a child, or nothing if the child has
// not read it within `bound`: the child is then left to its call.
std::optional<Result<std::string>> read_config_text_apart(const std::string& path, Duration bound);

}  // namespace glanth
