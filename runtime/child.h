// The one way to start a child process: in a process group of its own, in "/", with default signals and no
// descriptor but its standard streams. A Child belongs to the loop that started it; the start itself runs in
// the lane of its program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/async_fd.h"

namespace glanth {

enum class Stdio : uint8_t { Null, Piped };

struct Command {
  std::vector<std::string> argv;         // Not empty. A program without a slash is looked for in our PATH.
  std::vector<std::string> environment;  // All of it, as NAME=value.
  Stdio input = Stdio::Null;
  Stdio output = Stdio::Null;
  Stdio error = Stdio::Null;
};

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool core_dumped = false;

  // "exit status: 3", "signal: 9 (SIGKILL)" or "signal: 11 (SIGSEGV) (core dumped)".
  std::string to_string() const;
};

class Child {
 public:
  // Waits behind the starts of the same program that came first while its lane has no thread for it. May be
  // cancelled: a child that starts all the same is killed and reaped.
  static Task<IoResult<Child>> spawn(Command command);

  Child(Child&& other) noexcept = default;
  Child& operator=(Child&& other) = delete;

  // Kills the group of a child that still runs, and reaps it in the background.
  ~Child();

  pid_t pid() const { return pid_; }

  // Sends SIGKILL to the group. Does nothing once the child is reaped, when its id may be another's.
  void kill_group() const;

  // Waits for the end, kills what the child left in its group, and reaps it. May be cancelled and repeated.
  Task<IoResult<ExitStatus>> wait();

  // Our ends of the piped streams.
  AsyncFd input;
  AsyncFd output;
  AsyncFd error;

 private:
  Child() = default;

  bool is_reaped() const { return process_.get() < 0; }

  pid_t pid_ = 0;
  AsyncFd process_;  // Open until the child is reaped.
  ExitStatus status_;
};

// Reaps a killed child that no loop will reap: one whose start ended on a lane's thread, or whose loop ended
// before it did, as a stopped plugin's does while the plugin sleeps through its kill. At once if it has
// ended, or else on a thread of its own, which is asked for again after a refusal.
void reap_killed_child(pid_t pid);

}  // namespace glanth
