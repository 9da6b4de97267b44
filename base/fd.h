// An owned file descriptor, and blocking writes to one.
#pragma once

#include <string_view>
#include <utility>

#include "base/io_error.h"

namespace glanth {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int number) : number_(number) {}
  Fd(Fd&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Fd& operator=(Fd other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  ~Fd();

  // Takes what a system call returned: a new descriptor, or -1 with errno set.
  static IoResult<Fd> adopt(int returned);

  int get() const { return number_; }
  int release() { return std::exchange(number_, -1); }
  explicit operator bool() const { return number_ >= 0; }

 private:
  int number_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends block and are closed on exec.
IoResult<Pipe> make_pipe();

IoResult<> set_non_blocking(const Fd& fd);

IoResult<> set_socket_option(int socket, int level, int name, int value);

// The bytes written before the first error, or all of them: errno tells the error.
size_t write_until_error(int fd, std::string_view bytes);

IoResult<> write_all(int fd, std::string_view bytes);

}  // namespace glanth
