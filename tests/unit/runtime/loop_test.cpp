/*
 * Checks when a descriptor that an AsyncFd lets go is really closed. fcntl probes the bare
 * numbers, which the tests keep after their owners are gone; nothing may open a descriptor between
 * release and probe, or a reused number would look open.
 */
#include "runtime/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "runtime/async_fd.h"

namespace glanth {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

Fd pipe_end() {
  return std::move(make_pipe()->read_end);
}

// Lets go of `count` descriptors at once, within one turn.
Task<> let_go_in_one_turn(size_t count, size_t closed_at_once) {
  std::vector<AsyncFd> sockets;
  std::vector<int> numbers;
  for (size_t i = 0; i < count; ++i) {
    numbers.push_back(sockets.emplace_back(pipe_end(), Closing::WithOthers).get());
  }
  sockets.clear();
  // With 40 let go and 32 closed at once, indexes 0 to 31 are closed here and the other 8 after
  // the yield.
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(is_open(numbers[i]), i >= closed_at_once) << i;
  co_await yield();
  for (const int number : numbers) EXPECT_FALSE(is_open(number)) << number;
}

TEST(Loop, ClosesWhatItsTasksLetGoWhenTheyHaveRunOrWhenManyWait) {
  Loop loop;
  loop.run(let_go_in_one_turn(3, 0));
  loop.run(let_go_in_one_turn(40, 32));

  int number = -1;
  {
    const AsyncFd socket(pipe_end(), Closing::AtOnce);
    number = socket.get();
  }
  EXPECT_FALSE(is_open(number));
}

TEST(Loop, ClosesAtOnceOnAThreadWithoutALoop) {
  int number = -1;
  {
    const AsyncFd socket(pipe_end(), Closing::WithOthers);
    number = socket.get();
  }
  EXPECT_FALSE(is_open(number));
}

}  // namespace
}  // namespace glanth
