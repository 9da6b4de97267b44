/*
 * Turns raw descriptor calls into results that carry errno, and closes a descriptor through the
 * `Fd` that owns it; the write functions borrow a plain number and leave it open.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace glanth {

Fd::~Fd() {
  if (number_ >= 0) ::close(number_);
}

IoResult<Fd> Fd::adopt(int returned) {
  if (returned < 0) return fail_errno();
  return Fd(returned);
}

IoResult<Pipe> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return fail_errno();
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

IoResult<> set_non_blocking(const Fd& fd) {
  // F_SETFL replaces the status flags as a set, so the current ones are read first and kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
  return {};
}

IoResult<> set_socket_option(int socket, int level, int name, int value) {
  if (::setsockopt(socket, level, name, &value, sizeof(value)) != 0) return fail_errno();
  return {};
}

size_t write_until_error(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part: if 4 of 10 bytes go, the next call sends the 6 from offset 4. An
    // interrupted one is repeated unchanged.
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  return written;
}

IoResult<> write_all(int fd, std::string_view bytes) {
  if (write_until_error(fd, bytes) < bytes.size()) return fail_errno();
  return {};
}

}  // namespace glanth
