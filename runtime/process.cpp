#include "runtime/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "runtime/blocking_pool.h"
#include "runtime/standard_error.h"

namespace glanth {
namespace {

// Long enough for a reader that is alive to take the last lines, short enough for one that is not.
constexpr Duration kLastLinesTime = 1s;

// Otherwise the first file opened would take the number, and messages would be written into it.
void fill_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
}

void reset_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void prepare_process() {
  fill_standard_streams();
  reset_signals();
  raise_descriptor_limit();
}

void exit_process(int status) {
  const bool written = flush_standard_error(kLastLinesTime);
  if (!written || is_blocking_job_running()) std::_Exit(status);
  std::exit(status);
}

}  // namespace glanth
