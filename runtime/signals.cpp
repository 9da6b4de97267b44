#include "runtime/signals.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <stdexcept>

namespace glanth {
namespace {

// Never closed: a handler may be running on another thread at any moment.
std::array<std::atomic<int>, NSIG> write_ends;

void note_signal(int signal) {
  const int saved = errno;
  std::ignore = ::write(write_ends[signal].load(), "", 1);
  errno = saved;
}

}  // namespace

IoResult<SignalStream> SignalStream::install(int signal) {
  TRY_ASSIGN(Pipe pipe, make_pipe());
  TRY(set_non_blocking(pipe.read_end));
  TRY(set_non_blocking(pipe.write_end));
  write_ends.at(signal) = pipe.write_end.release();

  struct sigaction action{};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) return fail_errno();
  return SignalStream(AsyncFd(std::move(pipe.read_end)));
}

Task<> SignalStream::next() {
  std::array<char, 256> arrived{};
  const auto count = co_await pipe_.read_some(arrived);
  if (!count) throw std::runtime_error("cannot wait for a signal: " + count.error().to_string());
  while (::read(pipe_.get(), arrived.data(), arrived.size()) > 0) continue;
}

}  // namespace glanth
