#include "daemon/commands/dispatch.h"

#include <cstdlib>
#include <optional>

#include "base/file.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "daemon/commands/check_config.h"
#include "daemon/commands/child_work.h"
#include "daemon/commands/command_line.h"
#include "daemon/commands/lookup_command.h"
#include "daemon/commands/output.h"
#include "daemon/commands/status_command.h"
#include "daemon/config/validate.h"
#include "daemon/server/server.h"
#include "runtime/blocking_pool.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

int run_on_loop(Task<int> command) {
  std::optional<Loop> loop;
  try {
    loop.emplace();
    blocking_pool();
  } catch (const std::exception& error) {
    write_stderr_line(fmt::format("cannot start async runtime: {}", error.what()));
    return EXIT_FAILURE;
  }
  return loop->run(std::move(command));
}

// Far beyond what one small file takes, and short enough for whoever waits at a terminal or a monitor.
constexpr Duration kStoreSettingsBound = 10s;

using StoreSettings = Result<StoreConfig, ConfigProblems>;

// In a child of its own, as a file system that hangs holds its caller in a wait that no signal ends, and a
// thread so held would keep this process from ending too.
std::optional<StoreSettings> read_store_settings_in_time(const std::string& config_path) {
  auto text = read_config_text_apart(config_path, kStoreSettingsBound);
  if (!text) return std::nullopt;
  return parse_store_settings(*text, config_path);
}

// A configuration that cannot be read in time is one that cannot be read, with the status that says so.
StoreSettings unread_store_settings(const std::string& config_path, std::string_view reason) {
  return std::unexpected(
      ConfigProblems{{.message = fmt::format("cannot read {}: {}", utf8_lossy(config_path), reason)}});
}

// Runs a command that only reads the store, and so needs nothing else of the configuration.
template <typename Args>
int run_on_store(const std::string& config_path, int (*command)(const StoreConfig&, const Args&),
                 const Args& args) {
  std::optional<StoreSettings> store = read_store_settings_in_time(config_path);
  if (!store) store = unread_store_settings(config_path, not_read_in_time_text({kStoreSettingsBound}));
  return *store ? command(**store, args) : refuse_config(store->error());
}

int run_command(const Cli& cli) {
  return std::visit(Overloaded{
                        [&](const ServerArgs&) { return run_on_loop(run_server(cli.config)); },
                        [&](const CheckConfigArgs& args) {
                          // Its validation looks at every file that the configuration names.
                          return status_of_child_work([&](const StatusTeller& tell) {
                            return run_on_loop(check_config(cli.config, args, tell));
                          });
                        },
                        [&](const StatusArgs& args) { return run_on_store(cli.config, run_status, args); },
                        [&](const LookupArgs& args) { return run_on_store(cli.config, run_lookup, args); },
                    },
                    cli.command);
}

}  // namespace

int run_main(const std::vector<std::string>& arguments) {
  return std::visit(
      Overloaded{
          [](const Cli& cli) { return run_command(cli); },
          [](const HelpText& help) { return write_stdout(help.text) ? EXIT_SUCCESS : EXIT_FAILURE; },
          [](const UsageError& error) {
            write_stderr_line(error.text);
            return kExitInvalid;
          },
      },
      parse_command_line(arguments));
}

}  // namespace glanth
