#include "runtime/child.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include <csignal>

#include "runtime/deadline.h"

namespace glanth {
namespace {

Child shell(Loop& loop, std::string script) {
  return loop
      .run(Child::spawn(
          {.argv = {"sh", "-c", std::move(script)}, .environment = {"A=b"}, .output = Stdio::Piped}))
      .value();
}

Task<std::string> read_to_end(AsyncFd& pipe) {
  std::string text;
  std::array<char, 256> chunk{};
  while (const size_t count = (co_await pipe.read_some(chunk)).value()) text.append(chunk.data(), count);
  co_return text;
}

TEST(Child, InheritsNothing) {
  Loop loop;
  const Fd without_close_on_exec(::open("/dev/null", O_RDONLY));
  Child child = shell(loop, "echo $A $HOME; pwd; /bin/ls /proc/$$/fd; kill -PIPE $$");
  EXPECT_EQ(loop.run(read_to_end(child.output)), "b\n/\n0\n1\n2\n");
  EXPECT_EQ(loop.run(child.wait())->to_string(), "signal: 13 (SIGPIPE)");
}

TEST(Child, WhatItLeftInItsGroupIsKilled) {
  Loop loop;
  Child child = shell(loop, "/bin/sleep 600 & exit 3");
  EXPECT_EQ(loop.run(child.wait())->code, 3);
  EXPECT_TRUE(loop.run(with_timeout(60s, read_to_end(child.output))));
}

TEST(Child, IsKilledAndReapedWhenDropped) {
  Loop loop;
  const pid_t pid = shell(loop, "/bin/sleep 600").pid();
  while (::kill(pid, 0) == 0) loop.run(sleep_for(1ms));
}

TEST(Child, SaysWhyItCannotStart) {
  Loop loop;
  EXPECT_TRUE(loop.run(Child::spawn({.argv = {"/no/such/program"}})).error().is(ENOENT));
  EXPECT_EQ(loop.run(Child::spawn({.argv = {std::string("sh\0x", 4)}})).error().kind(),
            IoError::Kind::InvalidInput);
}

}  // namespace
}  // namespace glanth
