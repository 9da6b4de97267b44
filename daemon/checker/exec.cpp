/*
 * Judges a backend by running a command for each check. Both options are parsed when the checker
 * is made, and their errors are gathered. A check then spawns the command with the target in its
 * environment, drains its output beside the wait for its exit, and turns the exit status into an
 * outcome whose reason may be the first line of output.
 */
#include "daemon/checker/exec.h"

#include <array>

#include "base/utf8.h"
#include "daemon/checker/command.h"
#include "runtime/child.h"
#include "runtime/deadline.h"
#include "runtime/job.h"

namespace glanth {
namespace {

constexpr size_t kMaxOutputSize = 4096;
constexpr size_t kMaxLineChars = 200;

// For a process that left the command's group and still holds the pipe.
constexpr Duration kOutputGrace = 100ms;

// What does not fit is read all the same, so that the command never blocks on a full pipe.
Task<> read_capped_output(AsyncFd pipe, std::string& output) {
  std::array<char, kMaxOutputSize> buffer;
  // A failed read counts as 0 bytes, as the end of the output does, so either ends the loop.
  while (const size_t count = (co_await pipe.read_some(buffer)).value_or(0)) {
    // The size never passes the cap, so the subtraction cannot wrap: with 4000 bytes held, a read
    // of 300 adds 96, and later reads add 0.
    output.append(buffer.data(), std::min(count, kMaxOutputSize - output.size()));
  }
}

std::string first_line(std::string_view output) {
  // Without a line end, find gives npos and the whole output is the line. The cap may have cut a
  // character in two, which the lossy conversion puts up with.
  const std::string line = utf8_lossy(output.substr(0, output.find('\n')));
  return std::string(take_chars(trim(line), kMaxLineChars));
}

CheckOutcome judge(const ExitStatus& status, const std::string& line) {
  // The signal is tested first, because the exit code is read only for a process that no signal
  // ended.
  if (status.signal) return fail_error("killed by signal {}", *status.signal);
  const int code = *status.code;
  if (code == 0) return {};
  // With the line "disk full", exit code 1 is Down with just that text, while 3 is an Error
  // reading "exit code 3: disk full".
  if (code == 1 || code == 2) return line.empty() ? fail_down("exit code {}", code) : fail_down("{}", line);
  return line.empty() ? fail_error("exit code {}", code) : fail_error("exit code {}: {}", code, line);
}

class ExecChecker final : public Checker {
 public:
  ExecChecker(std::vector<std::string> argv, std::vector<std::string> env_pass)
      : argv_(std::move(argv)), env_pass_(std::move(env_pass)) {}

  Task<CheckOutcome> check_once(CheckRequest request) override {
    auto child = co_await Child::spawn(command_for(request));
    if (!child) co_return fail_error("cannot run {}: {}", argv_.front(), child.error());
    std::string output;
    // Reading must go on during the wait, or a command that fills the pipe would never exit. The
    // string is declared before the job, so it outlives the job that appends to it.
    Job reader(read_capped_output(std::move(child->output), output));
    const auto status = co_await child->wait();
    if (!status) co_return fail_error("cannot wait for {}: {}", argv_.front(), status.error());
    co_await with_timeout(kOutputGrace, reader.join());
    co_return judge(*status, first_line(output));
  }

 private:
  Command command_for(const CheckRequest& request) const {
    Command command{.argv = argv_, .environment = child_environment(env_pass_), .output = Stdio::Piped};
    // These cannot repeat a passed variable, because parse_unreserved_names refuses the three
    // names in env_pass.
    command.environment.push_back(fmt::format("GLANTH_IP={}", request.target.ip));
    command.environment.push_back(fmt::format("GLANTH_PORT={}", request.target.port));
    command.environment.push_back(fmt::format("GLANTH_SERVICE={}", request.service));
    return command;
  }

  std::vector<std::string> argv_;
  std::vector<std::string> env_pass_;
};

Result<std::vector<std::string>> parse_unreserved_names(const Value* value) {
  TRY_ASSIGN(auto names, parse_env_pass(value));
  for (const std::string& name : names) {
    if (name == "GLANTH_IP" || name == "GLANTH_PORT" || name == "GLANTH_SERVICE") {
      return fail("{} is set by glanth", name);
    }
  }
  return names;
}

}  // namespace

Result<SharedChecker, OptionErrors> make_exec_checker(const Table& table) {
  OptionReader options(table);
  options.reject_unknown_keys({"command", "env_pass"});
  auto env_pass = parse_unreserved_names(options.find("env_pass"));
  if (!env_pass) options.add_error("env_pass", env_pass.error());
  auto argv = parse_command(options.find("command"));
  if (!argv) options.add_error("command", argv.error());
  // Past this line both results hold a value, since each failure above has added an error.
  if (!options.errors().empty()) return std::unexpected(options.errors());
  return std::make_shared<ExecChecker>(*std::move(argv), *std::move(env_pass));
}

}  // namespace glanth
