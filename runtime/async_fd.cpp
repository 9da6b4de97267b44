#include "runtime/async_fd.h"

#include <unistd.h>

namespace glanth {

Task<IoResult<>> AsyncFd::wait(Direction direction) {
  Loop& loop = Loop::current();
  Readiness wanted = watched_;
  (direction == Direction::Read ? wanted.readable : wanted.writable) = true;
  if (wanted != watched_) {
    CO_TRY(loop.poller().watch(get(), watched_, wanted));
    watched_ = wanted;
  }
  Loop::Watchers& watchers = loop.watchers(get());
  co_await (direction == Direction::Read ? watchers.readers : watchers.writers).wait();
  co_return {};
}

Task<IoResult<size_t>> AsyncFd::read_some(std::span<char> buffer) {
  return retry(Direction::Read, [buffer](int fd) { return ::read(fd, buffer.data(), buffer.size()); });
}

Task<IoResult<size_t>> AsyncFd::write_some(std::string_view bytes) {
  return retry(Direction::Write, [bytes](int fd) { return ::write(fd, bytes.data(), bytes.size()); });
}

Task<IoResult<>> AsyncFd::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    CO_TRY_ASSIGN(const size_t written, co_await write_some(bytes));
    bytes.remove_prefix(written);
  }
  co_return {};
}

}  // namespace glanth
