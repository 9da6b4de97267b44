/*
 * Calls pidfd_open through syscall(); the kernel makes the descriptor close-on-exec.
 */
#include "runtime/platform/process_fd.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace glanth {

IoResult<Fd> open_process_fd(pid_t pid) {
  return Fd::adopt(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace glanth
