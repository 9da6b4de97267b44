/*
 * Runs the status command, either once or as a live view, and turns the outcome into an exit
 * status. A single run reads the store, narrows it to the wanted service, prints it and then
 * judges its health. An error from either way is written to standard error and gives the status
 * for "cannot show".
 */
#include "daemon/commands/status_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/clock.h"
#include "daemon/commands/output.h"
#include "daemon/commands/status/header.h"
#include "daemon/commands/status/history_view.h"
#include "daemon/commands/status/json_view.h"
#include "daemon/commands/status/live_view.h"
#include "daemon/commands/status/liveness.h"
#include "daemon/commands/status/service_filter.h"
#include "daemon/commands/status/text_view.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

constexpr int kExitNotHealthy = 1;
constexpr int kExitCannotShow = 2;

std::string render(const StoreStatus& status, const std::string& path, const StatusArgs& args,
                   uint64_t now_ms) {
  // JSON is tested first, so the choice between history and services does not affect it.
  if (args.json) return status_json(status, path, now_ms) + '\n';

  const ColourMode colour = colour_mode_of(STDOUT_FILENO);
  const Lines header = status_header(status, path, now_ms, colour);
  const Lines body = args.history ? render_history(status) : render_service_status(status, now_ms, colour);
  return join_lines(header) + join_lines(body);
}

Result<int> show_once(const StoreConfig& store, const StatusArgs& args) {
  TRY_ASSIGN(StoreStatus everything, read_store_status(store));
  TRY_ASSIGN(const StoreStatus status, find_status_service(std::move(everything), args.service));
  // One reading of the clock serves both the text and the exit status, so the two cannot disagree
  // about the time.
  const uint64_t now_ms = unix_millis_now();
  if (!write_stdout(render(status, store.path, args, now_ms))) return kExitCannotShow;

  // The status is already filtered: with a service named, only that one can make the result
  // unhealthy through all_down.
  const bool healthy = daemon_liveness(status, now_ms) == Liveness::Running &&
                       std::ranges::none_of(status.services, &ServiceRecord::all_down);
  return healthy ? EXIT_SUCCESS : kExitNotHealthy;
}

Result<int> watch(const StoreConfig& store, const StatusArgs& args) {
  if (!::isatty(STDOUT_FILENO)) return fail("--watch needs a terminal");
  // The optional lets the try block cover the construction alone, so that errors from the view
  // itself are not reported as a failed start.
  std::optional<Loop> loop;
  try {
    loop.emplace();
  } catch (const std::exception& error) {
    return fail("cannot start async runtime: {}", error.what());
  }
  TRY(loop->run(run_live_view(store, args.service, colour_mode_of(STDOUT_FILENO))));
  return EXIT_SUCCESS;
}

}  // namespace

int run_status(const StoreConfig& store, const StatusArgs& args) {
  const Result<int> exit_status = args.watch ? watch(store, args) : show_once(store, args);
  if (!exit_status) write_stderr_line(exit_status.error());
  return exit_status.value_or(kExitCannotShow);
}

}  // namespace glanth
