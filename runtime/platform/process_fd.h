// A descriptor that stands for a child process.
#pragma once

#include <sys/types.h>

#include "base/fd.h"

namespace glanth {

// It becomes readable when the process has ended, and does not reap it.
IoResult<Fd> open_process_fd(pid_t pid);

}  // namespace glanth
