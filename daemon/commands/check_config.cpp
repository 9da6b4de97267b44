/*
 * Loads the configuration once, prints what the load found and turns it into an exit status.
 * Diagnostics go to standard error, while standard output carries either the summary or, with
 * `show`, the merged configuration. The status is told before the plugins are stopped, and the
 * same status is returned afterwards.
 */
#include "daemon/commands/check_config.h"

#include <cstdlib>

#include "daemon/commands/output.h"
#include "daemon/config/printout.h"
#include "daemon/server/exit_status.h"
#include "daemon/server/load.h"
#include "daemon/server/report.h"
#include "daemon/server/warnings.h"

namespace glanth {
namespace {

void write_stderr_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) write_stderr_line(line);
}

std::string summary(const LoadResult& load, const LoadedConfig& loaded) {
  std::string lines = fmt::format("config ok: {} services, {} backends", load.outcome->services.size(),
                                  load.outcome->backend_count());
  if (loaded.table.contains("include_dir")) {
    for (const FileRead& file : load.files_read) lines += "\nread " + file.name;
  }
  return lines;
}

// False when standard output could not be written, which the caller turns into EXIT_FAILURE even
// though the configuration is valid.
bool write_verdict(const LoadResult& load, const LoadedConfig& loaded, CheckConfigArgs args) {
  write_stderr_lines(load.warnings.warnings);
  write_stderr_lines(load.warnings.remarks);
  write_stderr_lines(store_mode_warnings(load.outcome->store));
  if (!args.show) return write_stdout(summary(load, loaded) + "\n");
  write_stderr_line(summary(load, loaded));
  // The first file read gives the name for the printout, so a load that succeeded must list at
  // least one.
  return write_stdout(print_effective_config(loaded, load.files_read.front().name));
}

int answer(const LoadResult& load, const std::string& path, CheckConfigArgs args) {
  write_stderr_lines(load.notes);
  // Tested before the outcome, so that a load cut short gets its own status rather than that of a
  // refused configuration.
  if (load.unfinished) {
    write_stderr_line(unfinished_load_text(path, *load.unfinished));
    return kExitUnfinished;
  }
  if (!load.outcome) return refuse_config(load.outcome.error());
  return write_verdict(load, *load.loaded, args) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

Task<int> check_config(std::string path, CheckConfigArgs args, StatusTeller tell) {
  // Within the server's bound, so that a file that hangs cannot keep a reload that waits for this.
  LoadResult load = co_await reload_config(path, nullptr, PluginSet());
  const int status = answer(load, path, args);
  tell(status);
  co_await load.plugins.stop();
  co_return status;
}

}  // namespace glanth
