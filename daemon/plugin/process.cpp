#include "daemon/plugin/process.h"

#include <fcntl.h>

#include "base/display.h"
#include "daemon/checker/command.h"
#include "daemon/plugin/log.h"
#include "daemon/plugin/streams.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

constexpr std::chrono::seconds kHandshakeTime = 5s;
constexpr Duration kExitStatusTime = 1s;
constexpr Duration kStopTime = 2s;

// Requests come in bursts: a daemon's first checks fall within 200 ms, and the later ones on ticks of 10 ms.
// The usual 64 KiB of a pipe, some 500 requests, held with the queue's 1024 no more than 50 ms of them at
// 30,000 checks a second, and a plugin that paused any longer found its checks answered "busy".
constexpr int kRequestPipeSize = 1 << 20;

// For the last lines of a process that has ended. Another that left its group may hold the pipes for ever.
constexpr Duration kLastLinesTime = 100ms;

constexpr Duration kUnsentReportGap = 10s;

Result<Response::Hello> judge_hello(const PluginLine& line, std::string_view name) {
  if (line.too_long) {
    return fail("plugin {} answered the handshake with a line longer than {} bytes", name,
                kMaxPluginLineSize);
  }
  const auto response = decode_response(line.text);
  const auto* hello = response ? std::get_if<Response::Hello>(&*response) : nullptr;
  if (!hello) return fail("plugin {} answered the handshake with {}", name, line.quoted());
  if (hello->protocol != kPluginProtocol) {
    return fail("plugin {} speaks protocol {}, glanth speaks protocol {}", name, hello->protocol,
                kPluginProtocol);
  }
  return *hello;
}

std::unexpected<std::string> handshake_time_out(std::string_view name) {
  return fail("plugin {} did not answer the handshake within {}s", name, kHandshakeTime.count());
}

}  // namespace

Task<Result<std::unique_ptr<PluginProcess>>> PluginProcess::spawn(std::shared_ptr<PluginHost> host) {
  const auto& [name, command, env_pass] = host->config;
  // A program on a hung file system never starts. The time for a handshake counts from the hello, so a start
  // that is merely slow, or waits behind another start of its program, costs none of it.
  auto started = co_await with_timeout(
      kHandshakeTime,
      Child::spawn({command, child_environment(env_pass), Stdio::Piped, Stdio::Piped, Stdio::Piped}));
  if (!started) {
    co_return fail("plugin {}: cannot run {}: not started within {}s; is its file system hung?", name,
                   command.front(), kHandshakeTime.count());
  }
  auto& child = *started;
  if (!child) co_return fail("plugin {}: cannot run {}: {}", name, command.front(), child.error());
  // Where the system refuses the size, as past a user's share of pipe memory, the queue holds less.
  std::ignore = ::fcntl(child->input.get(), F_SETPIPE_SZ, kRequestPipeSize);
  PluginOutput output(std::move(child->output));
  auto process = std::make_unique<PluginProcess>(host, *std::move(child));

  const auto hello = co_await process->handshake(output);
  if (!hello) {
    process->child_.kill_group();
    co_await with_timeout(kLastLinesTime, process->join_readers());
    co_return std::unexpected(hello.error());
  }
  kPluginLog.info({{"plugin", name}}, "plugin {} started (pid {}, {} {})", name, process->child_.pid(),
                  display_safe(hello->name), display_safe(hello->version));
  host->link.open();
  host->status.up = true;
  process->stdin_writer_ = Job(plugin_stdin_writer(process->child_.input, host->link));
  process->stdout_reader_ = Job(plugin_stdout_reader(std::move(output), *host));
  co_return process;
}

PluginProcess::PluginProcess(std::shared_ptr<PluginHost> host, Child child)
    : host_(std::move(host)),
      child_(std::move(child)),
      stderr_reader_(plugin_stderr_reader(PluginOutput(std::move(child_.error)), host_->config.name)) {}

PluginProcess::~PluginProcess() {
  host_->link.close();
}

Task<Result<Response::Hello>> PluginProcess::handshake(PluginOutput& output) {
  const std::string& name = host_->config.name;
  // The line fits the empty pipe, and a plugin that has closed it is judged by its output like any other.
  const std::string hello = encode_request(Request::Hello()) + '\n';
  std::ignore = co_await child_.input.write_all(hello);

  const auto in_time = co_await with_timeout(kHandshakeTime, output.read_line());
  if (!in_time) co_return handshake_time_out(name);
  if (const std::optional<PluginLine>& line = *in_time) co_return judge_hello(*line, name);

  const auto exit = co_await with_timeout(kExitStatusTime, child_.wait());
  const std::string status = exit && *exit ? fmt::format(" ({})", **exit) : "";
  co_return fail("plugin {} exited before the handshake{}", name, status);
}

Task<> PluginProcess::wait_for_failure() {
  const std::string& name = host_->config.name;
  PluginLink& link = host_->link;
  Instant next_report = monotonic_now();
  while (true) {
    const auto first = co_await race(link.wait_until_unresponsive(), link.wait_until_behind(), child_.wait(),
                                     stdout_reader_.join());
    if (first.index() == 1) {
      report_unsent(next_report);
      continue;
    }
    if (first.index() != 0) co_return;
    // Answers that wait in the pipe, because this loop was held up, are read first.
    co_await sleep_for(Duration::zero());
    if (!link.is_unresponsive()) continue;
    kPluginLog.warn({{"plugin", name}}, "plugin {} stopped answering: {} requests in a row got no answer",
                    name, PluginLink::kMaxUnanswered);
    co_return;
  }
}

// At most once in `kUnsentReportGap`, so that a loop that stays behind does not flood the log.
void PluginProcess::report_unsent(Instant& next_report) {
  const Instant now = monotonic_now();
  if (now < next_report) return;
  const size_t unsent = host_->link.take_unsent();
  if (unsent == 0) return;
  next_report = now + kUnsentReportGap;
  const std::string& name = host_->config.name;
  kPluginLog.warn(
      {{"plugin", name}},
      "plugin {}: the daemon fell behind: {} requests got no answer as its loop for the plugin did "
      "not write them in time; the plugin is not held to them",
      name, unsent);
}

Task<std::optional<IoResult<ExitStatus>>> PluginProcess::kill() {
  take_out_of_service();
  child_.kill_group();
  // A process in an uninterruptible sleep, as on a hung file system, ends only when the sleep does. The Child
  // reaps it then, on its own.
  auto status = co_await with_timeout(kKilledExitTime, child_.wait());
  co_await with_timeout(kLastLinesTime, join_readers());
  co_return status;
}

Task<> PluginProcess::stop() {
  take_out_of_service();
  co_await with_timeout(kStopTime, end_input_and_wait());
  std::ignore = co_await kill();
}

void PluginProcess::take_out_of_service() {
  host_->status.up = false;
  host_->link.refuse_requests();
}

Task<> PluginProcess::end_input_and_wait() {
  std::ignore = co_await stdin_writer_.join();
  child_.input = AsyncFd();
  std::ignore = co_await child_.wait();
}

Task<> PluginProcess::join_readers() {
  std::ignore = co_await stdout_reader_.join();
  std::ignore = co_await stderr_reader_.join();
}

}  // namespace glanth
