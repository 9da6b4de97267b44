#include "plugin/server.h"

#include <algorithm>
#include <system_error>

#include "base/display.h"
#include "base/utf8.h"
#include "base/version.h"
#include "plugin/answers.h"
#include "plugin/line_reader.h"
#include "plugin/runner.h"
#include "runtime/blocking_pool.h"
#include "runtime/job.h"
#include "runtime/standard_error.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

// Once for each run of refusals; what asked goes on without the thread.
constexpr ThreadRefusalNotice kThreadRefusalReport{
    .refused =
        [](std::string_view purpose, const IoError& error) {
          write_standard_error(fmt::format(
              "the system refuses new threads: {} (for {}); asking again every {}s\n", error.to_string(),
              purpose, std::chrono::duration_cast<std::chrono::seconds>(kRefusedThreadWait).count()));
        },
    .resumed =
        [](std::string_view /*purpose*/) { write_standard_error("the system gives new threads again\n"); },
};

}  // namespace

PluginServer::PluginServer(const Plugin& plugin, int output) : plugin_(plugin), writer_(output) {
  start_standard_error_writer([name = plugin.name](uint64_t count) {
    return fmt::format("{}: {} messages dropped while standard error was not read\n", name, count);
  });
  set_thread_refusal_notice(&kThreadRefusalReport);
  blocking_pool();
  // Checks need one loop; refused more, they share those there are.
  const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, plugin.most_loops);
  while (loops_.size() < count) {
    try {
      loops_.emplace_back("check");
    } catch (const std::system_error&) {
      if (loops_.empty()) throw;
      break;
    }
  }
}

Result<> PluginServer::serve(int input) {
  const Result<> read = read_requests(input);
  const IoResult<> written = writer_.finish();
  TRY(read);
  if (!written) return fail("i/o error: {}", written.error());
  return {};
}

Result<> PluginServer::read_requests(int input) {
  LineReader lines(input);
  while (true) {
    const auto next = lines.next();
    if (!next) return fail("i/o error: {}", next.error());
    const std::optional<std::string>& line = *next;
    if (!line) return {};
    if (trim_start(*line).empty()) continue;

    auto request = decode_request(*line);
    if (!request) {
      report(plugin_, "ignoring request line: " + display_safe(request.error()));
      continue;
    }
    TRY(std::visit([this](auto& kind) { return handle(kind); }, *request));
  }
}

// Hello and validate answers, and those to a target that is no address, leave in the order of their requests;
// other check answers leave as their checks end.
Result<> PluginServer::handle(const Request::Hello& hello) {
  writer_.send_in_place(writer_.hold_place(), Response::Hello{.name = std::string(plugin_.name),
                                                              .version = std::string(version())});
  if (hello.protocol == kPluginProtocol) return {};
  return fail("daemon speaks protocol {}, this plugin speaks {}", hello.protocol, kPluginProtocol);
}

// Validation reads the files that the options name, which may hang on a dead mount, so the requests behind
// it are read and their checks answered meanwhile.
Result<> PluginServer::handle(Request::Validate& validate) {
  validations_.submit([this, place = writer_.hold_place(), validate = std::move(validate)] {
    writer_.send_in_place(place, validate_answer(validate.id, plugin_.validate(validate.options)));
  });
  return {};
}

Result<> PluginServer::handle(Request::Check& check) {
  const auto ip = IpAddress::parse(check.target.ip);
  if (!ip) {
    writer_.send_in_place(writer_.hold_place(),
                          check_answer(check.id, fail_error("invalid target ip {}", check.target.ip)));
    return {};
  }
  writer_.owe_response();
  const LoopHandle& loop = loops_[checks_started_++ % loops_.size()].handle();
  loop.post(
      [this, check = std::move(check), ip = *ip]() mutable { detach(answer_check(std::move(check), ip)); });
  return {};
}

Task<> PluginServer::answer_check(Request::Check check, IpAddress ip) {
  writer_.send_response(co_await run_check_task(plugin_, std::move(check), ip));
}

void report(const Plugin& plugin, std::string_view text) {
  write_standard_error(fmt::format("{}: {}\n", plugin.name, text));
}

}  // namespace glanth
