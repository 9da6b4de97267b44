#include "runtime/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/job.h"
#include "runtime/platform/process_fd.h"
#include "runtime/start_lanes.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

IoResult<> as_result(int error_number) {
  if (error_number != 0) return std::unexpected(IoError::os(error_number));
  return {};
}

IoResult<std::vector<char*>> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) {
    if (text.contains('\0')) {
      return std::unexpected(IoError::invalid_input("nul byte found in provided data"));
    }
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The leader is named too, in case it has moved to another group.
void kill_with_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// The leader is reaped only once it has ended and its group has been killed, so that what it left there dies
// and its group's id is not yet another's.
void reap_ended(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A child that has started and that no Child owns yet. One whose start nobody waits for any more is killed,
// and reaped on a thread of its own, since it is dropped wherever the start ended.
class Started {
 public:
  explicit Started(pid_t pid) : pid_(pid) {}
  Started(Started&& other) noexcept
      : input(std::move(other.input)),
        output(std::move(other.output)),
        error(std::move(other.error)),
        process(std::move(other.process)),
        pid_(std::exchange(other.pid_, 0)) {}
  Started& operator=(Started&&) = delete;
  ~Started() {
    if (pid_ == 0) return;
    kill_with_group(pid_);
    reap_killed_child(pid_);
  }

  pid_t claim() { return std::exchange(pid_, 0); }

  AsyncFd input;
  AsyncFd output;
  AsyncFd error;
  Fd process;

 private:
  pid_t pid_;
};

class Launcher {
 public:
  Launcher() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Arranges one standard stream of the child, and gives our end of it.
  IoResult<AsyncFd> connect(int stream, Stdio mode) {
    if (mode == Stdio::Null) {
      const int access = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      TRY(as_result(::posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", access, 0)));
      return AsyncFd();
    }
    TRY_ASSIGN(Pipe pipe, make_pipe());
    Fd& ours = stream == STDIN_FILENO ? pipe.write_end : pipe.read_end;
    Fd& theirs = stream == STDIN_FILENO ? pipe.read_end : pipe.write_end;
    TRY(set_non_blocking(ours));
    TRY(as_result(::posix_spawn_file_actions_adddup2(&actions_, theirs.get(), stream)));
    child_ends_.push_back(std::move(theirs));
    return AsyncFd(std::move(ours));
  }

  IoResult<pid_t> launch(const Command& command) {
    TRY_ASSIGN(const auto argv, c_strings(command.argv));
    TRY_ASSIGN(const auto environment, c_strings(command.environment));
    TRY(as_result(::posix_spawn_file_actions_addchdir_np(&actions_, "/")));
    // Libraries open descriptors without close-on-exec: LMDB does so for the store.
    TRY(as_result(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)));
    pid_t pid = 0;
    TRY(as_result(::posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), environment.data())));
    child_ends_.clear();
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  std::vector<Fd> child_ends_;
};

// The ended leader keeps the group's id from being reused until the group has been killed.
Task<IoResult<ExitStatus>> reap(pid_t pid, AsyncFd& process) {
  siginfo_t info{};
  while (true) {
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) co_return fail_errno();
    if (info.si_pid == pid) break;
    CO_TRY(co_await process.wait(Direction::Read));
  }
  reap_ended(pid);
  process = AsyncFd();
  if (info.si_code == CLD_EXITED) co_return ExitStatus{.code = info.si_status};
  co_return ExitStatus{.signal = info.si_status, .core_dumped = info.si_code == CLD_DUMPED};
}

// Hands the child to a thread if the loop ends first.
class Abandoned {
 public:
  explicit Abandoned(pid_t pid) : pid_(pid) {}
  Abandoned(const Abandoned&) = delete;
  Abandoned& operator=(const Abandoned&) = delete;
  ~Abandoned() {
    if (pid_ != 0) reap_killed_child(pid_);
  }

  void reaped() { pid_ = 0; }

 private:
  pid_t pid_;
};

Task<> reap_abandoned(pid_t pid, AsyncFd process) {
  Abandoned abandoned(pid);
  std::ignore = co_await reap(pid, process);
  abandoned.reaped();
}

IoResult<Started> start(const Command& command) {
  Launcher launcher;
  TRY_ASSIGN(AsyncFd input, launcher.connect(STDIN_FILENO, command.input));
  TRY_ASSIGN(AsyncFd output, launcher.connect(STDOUT_FILENO, command.output));
  TRY_ASSIGN(AsyncFd error, launcher.connect(STDERR_FILENO, command.error));
  TRY_ASSIGN(const pid_t pid, launcher.launch(command));
  Started started(pid);
  TRY_ASSIGN(started.process, open_process_fd(pid));
  started.input = std::move(input);
  started.output = std::move(output);
  started.error = std::move(error);
  return started;
}

}  // namespace

void reap_killed_child(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  if (info.si_pid == pid) return reap_ended(pid);
  auto reaper = start_thread("reaping a child", [pid] {
    siginfo_t ended{};
    while (::waitid(P_PID, pid, &ended, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return;
    }
    reap_ended(pid);
  });
  if (reaper) return reaper->detach();
  // A zombie keeps its pid, which counts against the limit of tasks that refused the thread.
  ask_again_after_refusal([pid] { reap_killed_child(pid); });
}

std::string ExitStatus::to_string() const {
  if (!signal) return fmt::format("exit status: {}", code.value_or(0));
  std::string text = fmt::format("signal: {}", *signal);
  if (const char* name = ::sigabbrev_np(*signal)) text += fmt::format(" (SIG{})", name);
  return core_dumped ? text + " (core dumped)" : text;
}

Task<IoResult<Child>> Child::spawn(Command command) {
  std::string program = command.argv.front();
  const auto started = std::make_shared<std::optional<IoResult<Started>>>();
  CO_TRY(co_await run_in_lane(std::move(program),
                              [command = std::move(command), started] { started->emplace(start(command)); }));
  CO_TRY_ASSIGN(Started ready, std::move(**started));
  Child child;
  child.input = std::move(ready.input);
  child.output = std::move(ready.output);
  child.error = std::move(ready.error);
  child.process_ = AsyncFd(std::move(ready.process));
  child.pid_ = ready.claim();
  co_return child;
}

Child::~Child() {
  if (is_reaped()) return;
  kill_group();
  detach(reap_abandoned(pid_, std::move(process_)));
}

void Child::kill_group() const {
  if (!is_reaped()) kill_with_group(pid_);
}

Task<IoResult<ExitStatus>> Child::wait() {
  if (!is_reaped()) {
    CO_TRY_ASSIGN(status_, co_await reap(pid_, process_));
  }
  co_return status_;
}

}  // namespace glanth
