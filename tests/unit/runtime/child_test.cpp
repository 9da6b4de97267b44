/*
 * Starts real processes and checks what they inherit, how they end and that none is left behind.
 * Most go through Child::spawn on a Loop; the sleeper comes from posix_spawnp instead, so that its
 * reaping is left to reap_killed_child.
 */
#include "runtime/child.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

#include "runtime/deadline.h"
#include "runtime/thread_start.h"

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
  // HOME is unset, so echo prints only b, and a further number from ls would be a descriptor that
  // leaked in, such as the one above. An ignored signal stays ignored across exec, so death by
  // SIGPIPE shows that the child does not ignore it.
  Child child = shell(loop, "echo $A $HOME; pwd; /bin/ls /proc/$$/fd; kill -PIPE $$");
  EXPECT_EQ(loop.run(read_to_end(child.output)), "b\n/\n0\n1\n2\n");
  EXPECT_EQ(loop.run(child.wait())->to_string(), "signal: 13 (SIGPIPE)");
}

TEST(Child, WhatItLeftInItsGroupIsKilled) {
  Loop loop;
  // The sleep holds the pipe's write end, so the read below reaches its end within the minute only
  // if the sleep is killed.
  Child child = shell(loop, "/bin/sleep 600 & exit 3");
  EXPECT_EQ(loop.run(child.wait())->code, 3);
  EXPECT_TRUE(loop.run(with_timeout(60s, read_to_end(child.output))));
}

TEST(Child, IsKilledAndReapedWhenDropped) {
  Loop loop;
  // The Child is a temporary, dropped at the end of this statement. Signal 0 still finds a zombie,
  // so the loop ends only after the reaping.
  const pid_t pid = shell(loop, "/bin/sleep 600").pid();
  while (::kill(pid, 0) == 0) loop.run(sleep_for(1ms));
}

// A child of the test, apart from the runtime's, in a group of its own.
pid_t start_sleeper() {
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::array<char*, 3> argv{const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : 0;
}

bool is_reaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves a zombie in place, so asking does not itself reap it; ECHILD then means that it
  // was reaped elsewhere.
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// A zombie keeps its pid, which counts against the very limit that refused its reaper.
TEST(Child, OneThatNoLoopReapsIsReapedOnceTheSystemGivesAThreadAgain) {
  ASSERT_TRUE(start_thread_retries("a test"));
  const pid_t pid = start_sleeper();
  ASSERT_NE(pid, 0);
  refuse_threads_in_tests(true);
  reap_killed_child(pid);
  ::kill(pid, SIGKILL);
  ASSERT_GE(thread_starts_refused_in_tests(), 1U);
  refuse_threads_in_tests(false);
  Loop loop;
  const Instant deadline = from_now(60s);
  while (!is_reaped(pid) && monotonic_now() < deadline) loop.run(sleep_for(1ms));
  EXPECT_TRUE(is_reaped(pid));
}

TEST(Child, SaysWhyItCannotStart) {
  Loop loop;
  EXPECT_TRUE(loop.run(Child::spawn({.argv = {"/no/such/program"}})).error().is(ENOENT));
  // A C string ends at the NUL, so without the refusal `sh` would run in place of the name given.
  EXPECT_EQ(loop.run(Child::spawn({.argv = {std::string("sh\0x", 4)}})).error().kind(),
            IoError::Kind::InvalidInput);
}

}  // namespace
}  // namespace glanth
