/*
 * Carries lines between a plugin's process and the link that the rest of the daemon asks through.
 * Requests go from the link to stdin, answers from stdout to whoever waits for their id, and
 * stderr goes to the log. The end of stdin makes the link refuse requests, while the end of stdout
 * closes it. Bad output is logged within a budget, so that a noisy plugin cannot flood the log.
 */
#include "daemon/plugin/streams.h"

#include "base/display.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "daemon/plugin/line_budget.h"
#include "daemon/plugin/log.h"

namespace glanth {
namespace {

constexpr size_t kLoggedStderrChars = 1000;

void hand_over(Response::Any response, PluginHost& host) {
  const std::string& name = host.config.name;
  // The id is copied out first, as the response is moved away when it is delivered.
  const auto id = std::visit(Overloaded{
                                 [](const Response::Hello&) { return std::optional<uint64_t>(); },
                                 [](const auto& answer) { return std::optional(answer.id); },
                             },
                             response);
  if (!id) {
    kPluginLog.debug({{"plugin", name}}, "plugin {}: ignoring unexpected hello", name);
  } else if (!host.link.deliver(*id, std::move(response))) {
    kPluginLog.debug({{"plugin", name}}, "plugin {}: ignoring answer to id {}, nobody is waiting", name, *id);
  }
}

Task<IoResult<>> write_requests(AsyncFd& input, std::string_view lines, PluginLink& link) {
  while (!lines.empty()) {
    CO_TRY_ASSIGN(const size_t written, co_await input.write_some(lines));
    // Told after each partial write: if the pipe takes 60 of 100 bytes, the link hears of 60
    // written and 40 left.
    link.count_written(lines.substr(0, written), lines.size() - written);
    lines.remove_prefix(written);
  }
  co_return {};
}

}  // namespace

Task<> plugin_stdin_writer(AsyncFd& input, PluginLink& link) {
  while (const auto lines = co_await link.next_lines()) {
    if (!co_await write_requests(input, *lines, link)) break;
  }
  link.refuse_requests();
}

Task<> plugin_stdout_reader(PluginOutput output, PluginHost& host) {
  const std::string& name = host.config.name;
  LineBudget budget(name, "invalid stdout");
  while (const auto line = co_await output.read_line()) {
    if (line->too_long) {
      kPluginLog.warn({{"plugin", name}}, "plugin {} wrote a line longer than {} bytes", name,
                      kMaxPluginLineSize);
      // Unlike an invalid line, which is skipped, this ends the reading and so closes the link.
      break;
    }
    if (auto response = decode_response(line->text)) {
      hand_over(*std::move(response), host);
    } else if (budget.admit(monotonic_now())) {
      kPluginLog.warn({{"plugin", name}}, "plugin {}: ignoring invalid line {}: {}", name, line->quoted(),
                      display_safe(response.error()));
    }
  }
  budget.report_suppressed_lines();
  host.link.close();
}

Task<> plugin_stderr_reader(PluginOutput output, std::string name) {
  LineBudget budget(name, "stderr");
  while (const auto line = co_await output.read_line()) {
    // A line over the budget is dropped but still read, or the pipe would fill up and block the
    // plugin's writes.
    if (!budget.admit(monotonic_now())) continue;
    kPluginLog.info({{"plugin", name}}, "plugin {}: {}", name,
                    display_safe(take_chars(line->text, kLoggedStderrChars)));
  }
  budget.report_suppressed_lines();
}

}  // namespace glanth
