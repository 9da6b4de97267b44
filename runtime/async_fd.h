// A non-blocking descriptor that tasks wait on. After its first wait it belongs to that loop.
#pragma once

#include <cerrno>
#include <span>
#include <string_view>

#include "base/fd.h"
#include "runtime/loop.h"
#include "runtime/task.h"

namespace glanth {

enum class Direction : uint8_t { Read, Write };

class AsyncFd {
 public:
  AsyncFd() = default;
  explicit AsyncFd(Fd non_blocking) : fd_(std::move(non_blocking)) {}

  int get() const { return fd_.get(); }

  // Waits for the next change towards readiness: call it only after an operation would have blocked, and
  // expect that it may block again.
  Task<IoResult<>> wait(Direction direction);

  // Repeats a system call until it neither would block nor was interrupted, and gives its count.
  template <typename Call>
  Task<IoResult<size_t>> retry(Direction direction, Call call) {
    co_await Cooperate();
    while (true) {
      if (const auto count = call(get()); count >= 0) co_return static_cast<size_t>(count);
      if (errno == EAGAIN) {
        CO_TRY(co_await wait(direction));
      } else if (errno != EINTR) {
        co_return fail_errno();
      }
    }
  }

  // Gives 0 at the end of a stream. Cancelling it loses no bytes.
  Task<IoResult<size_t>> read_some(std::span<char> buffer);

  Task<IoResult<size_t>> write_some(std::string_view bytes);
  Task<IoResult<>> write_all(std::string_view bytes);

 private:
  Fd fd_;
  Readiness watched_;
};

}  // namespace glanth
