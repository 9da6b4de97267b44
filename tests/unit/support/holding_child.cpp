/*
 * Forks a child and steers it over two pipes: the child writes a byte once it holds, and then
 * blocks in a read until let_go sends one back.
 */
#include "tests/unit/support/holding_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace glanth {

HoldingChild::HoldingChild(const Hold& hold) {
  std::array<int, 2> to_child{};
  std::array<int, 2> from_child{};
  EXPECT_EQ(::pipe(to_child.data()), 0);
  EXPECT_EQ(::pipe(from_child.data()), 0);
  child_ = ::fork();
  if (child_ == 0) {
    const bool held = hold([&] {
      char let_go = 0;
      return ::write(from_child[1], "h", 1) == 1 && ::read(to_child[0], &let_go, 1) == 1;
    });
    ::_exit(held ? 0 : 1);
  }
  to_child_ = Fd(to_child[1]);
  const Fd ready(from_child[0]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  char held = 0;
  EXPECT_EQ(::read(ready.get(), &held, 1), 1);
}

void HoldingChild::let_go() {
  // An empty descriptor means already let go, so the destructor does nothing after an explicit
  // call.
  if (!to_child_) return;
  EXPECT_EQ(::write(to_child_.get(), "x", 1), 1);
  to_child_ = Fd();
  int status = -1;
  ::waitpid(child_, &status, 0);
  EXPECT_EQ(status, 0);
}

}  // namespace glanth
