#include "daemon/commands/child_work.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include "base/fd.h"
#include "daemon/config/files.h"
#include "runtime/process.h"
#include "runtime/standard_error.h"

namespace glanth {
namespace {

// Long enough for a child that has written its last byte to end, short enough for one that cannot.
constexpr Duration kEndingTime = 1s;

// The child's end, as this process would have ended by it: a signal again, or the status.
int status_of_end(int end) {
  if (WIFSIGNALED(end)) {
    std::signal(WTERMSIG(end), SIG_DFL);
    ::raise(WTERMSIG(end));
    return 128 + WTERMSIG(end);
  }
  return WIFEXITED(end) ? WEXITSTATUS(end) : EXIT_FAILURE;
}

// Of a child that closed its pipe without a word, and so is ending or has ended.
int reap(pid_t child) {
  const Instant until = from_now(kEndingTime);
  int end = 0;
  while (true) {
    const pid_t reaped = ::waitpid(child, &end, WNOHANG);
    if (reaped == child) return status_of_end(end);
    if (reaped < 0 && errno != EINTR) return EXIT_FAILURE;
    if (monotonic_now() >= until) return EXIT_FAILURE;
    ::usleep(1000);
  }
}

// The child dies with its parent, so that an impatient caller's signal ends them both.
pid_t fork_dying_with_parent() {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(EXIT_FAILURE);
  }
  return child;
}

// Reads to the end of the pipe, or `most` bytes, or until `until`: false if that came first.
bool read_until(int fd, Instant until, size_t most, std::string& read) {
  char buffer[65536];
  while (read.size() < most) {
    const Duration left = until - monotonic_now();
    if (left <= Duration::zero()) return false;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
    if (polled < 0 && errno != EINTR) return true;
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, most - read.size()));
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
    if (got > 0) read.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

int status_of_child_work(const std::function<int(const StatusTeller& tell)>& work) {
  auto pipe = make_pipe();
  const pid_t child = pipe ? fork_dying_with_parent() : -1;
  if (child < 0) return work([](int) {});
  if (child == 0) {
    pipe->read_end = Fd();
    bool told = false;
    const StatusTeller tell = [&](int status) {
      if (std::exchange(told, true)) return;
      flush_standard_error(kEndingTime);
      const auto byte = static_cast<char>(status);
      std::ignore = write_all(pipe->write_end.get(), std::string_view(&byte, 1));
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
      // The caller has its answer and goes, and what is left, such as ending the plugins, is still done.
      ::prctl(PR_SET_PDEATHSIG, 0);
    };
    const int status = work(tell);
    tell(status);
    exit_process(status);
  }
  pipe->write_end = Fd();
  // One byte, as the pipe stays open for as long as a thread of the child is held.
  std::string status;
  read_until(pipe->read_end.get(), Instant::max(), 1, status);
  if (status.empty()) return reap(child);
  // The child may be held by a call that has not returned; whoever takes it over reaps it.
  return static_cast<uint8_t>(status.front());
}

std::optional<Result<std::string>> read_config_text_apart(const std::string& path, Duration bound) {
  auto pipe = make_pipe();
  const pid_t child = pipe ? fork_dying_with_parent() : -1;
  if (child < 0) return read_config_text(path);
  if (child == 0) {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    const auto text = read_config_text(path);
    const std::string message = text ? "+" + *text : "-" + text.error();
    ::_exit(write_all(pipe->write_end.get(), message) ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  pipe->write_end = Fd();
  std::string message;
  if (!read_until(pipe->read_end.get(), from_now(bound), SIZE_MAX, message)) return std::nullopt;
  ::waitpid(child, nullptr, 0);
  if (message.starts_with('+')) return message.substr(1);
  if (message.starts_with('-')) return fail("{}", message.substr(1));
  return fail("cannot read {}: the reader ended without an answer", path);
}

}  // namespace glanth
