/*
 * Switches the terminal to raw mode and the alternate screen, reads keys from it and draws on it.
 * What must be put back is kept in one file-wide record, filled before anything changes. The
 * destructor, the terminate handler and the signal handler all go through the same restoring
 * function, and a flag in the record lets only the first of them act.
 */
#include "daemon/commands/status/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <exception>
#include <tuple>

#include "runtime/deadline.h"

namespace glanth {
namespace {

// The alternate screen, no cursor and no wrapping of lines; and the reverse.
constexpr std::string_view kStartSequences = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr std::string_view kEndSequences = "\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr size_t kReadSize = 256;

constexpr std::array kFatalSignals{SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGSEGV};

// What has to be put back, where a signal handler can reach it.
struct {
  std::atomic<bool> pending = false;
  int input = -1;
  termios attributes{};
  std::terminate_handler on_terminate = nullptr;
  std::array<struct sigaction, kFatalSignals.size()> on_signal{};
} original;

// Safe in a signal handler.
void restore_terminal() {
  // The exchange lets one caller through, so the SIGABRT that follows a terminate does not restore
  // a second time.
  if (!original.pending.exchange(false)) return;
  std::ignore = ::write(STDOUT_FILENO, kEndSequences.data(), kEndSequences.size());
  ::tcsetattr(original.input, TCSANOW, &original.attributes);
}

void restore_signal_handlers() {
  for (size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &original.on_signal[i], nullptr);
  }
}

// An uncaught exception is reported before SIGABRT is raised, and that must not be on the alternate screen.
void hook_fatal_errors() {
  original.on_terminate = std::set_terminate([] {
    restore_terminal();
    original.on_terminate();
  });
  struct sigaction action{};
  action.sa_handler = [](int signal) {
    restore_terminal();
    // The signal stays blocked while its handler runs, so the raised one arrives on return and
    // meets the earlier handlers, which must be back by then.
    restore_signal_handlers();
    ::raise(signal);
  };
  for (size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &action, &original.on_signal[i]);
  }
}

IoResult<Fd> open_input_and_save_attributes() {
  // A duplicate gives the Fd a descriptor of its own, apart from standard input.
  TRY_ASSIGN(Fd input, Fd::adopt(::isatty(STDIN_FILENO) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                                        : ::open("/dev/tty", O_RDWR | O_CLOEXEC)));
  if (::tcgetattr(input.get(), &original.attributes) != 0) return fail_errno();
  return input;
}

// O_NONBLOCK would reach standard output too, and the shell, which share this open file.
ssize_t read_without_blocking(int fd, std::span<char> buffer) {
  pollfd wanted{.fd = fd, .events = POLLIN};
  const int ready = ::poll(&wanted, 1, 0);
  // The same answer as a non-blocking read gives when there is nothing to read.
  if (ready == 0) errno = EAGAIN;
  return ready > 0 ? ::read(fd, buffer.data(), buffer.size()) : -1;
}

}  // namespace

IoResult<std::unique_ptr<Terminal>> Terminal::take_over() {
  IoResult<Fd> input = open_input_and_save_attributes();
  if (!input) {
    draw(kEndSequences);
    return std::unexpected(input.error());
  }
  original.input = input->get();
  original.pending = true;
  hook_fatal_errors();
  // From here on the destructor undoes everything, so the early returns below need no cleanup.
  std::unique_ptr<Terminal> terminal(new Terminal(*std::move(input)));

  termios raw = original.attributes;
  ::cfmakeraw(&raw);
  if (::tcsetattr(original.input, TCSANOW, &raw) != 0) return fail_errno();
  TRY(write_all(STDOUT_FILENO, kStartSequences));
  return terminal;
}

Terminal::~Terminal() {
  // This body runs before input_ is destroyed, while the descriptor in the record is still in use.
  restore_terminal();
  restore_signal_handlers();
  std::set_terminate(original.on_terminate);
}

std::optional<size_t> Terminal::rows() {
  winsize size{};
  // A terminal that does not know its size may report zero rows.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return std::nullopt;
  return size.ws_row;
}

void Terminal::draw(std::string_view frame) {
  std::ignore = write_all(STDOUT_FILENO, frame);
}

Task<std::string> Terminal::read_input() {
  if (!input_ended_) {
    std::array<char, kReadSize> buffer{};
    const IoResult<size_t> count =
        co_await input_.retry(Direction::Read, [&](int fd) { return read_without_blocking(fd, buffer); });
    if (count && *count > 0) co_return std::string(buffer.data(), *count);
    // End of input and errors both land here, and later calls go straight to the endless wait.
    input_ended_ = true;
  }
  co_await never();
  std::unreachable();
}

}  // namespace glanth
