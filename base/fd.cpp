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
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
  return {};
}

IoResult<> set_socket_option(int socket, int level, int name, int value) {
  if (::setsockopt(socket, level, name, &value, sizeof(value)) != 0) return fail_errno();
  return {};
}

IoResult<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(written);
    } else if (errno != EINTR) {
      return fail_errno();
    }
  }
  return {};
}

}  // namespace glanth
