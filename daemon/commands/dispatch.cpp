#include "daemon/commands/dispatch.h"

#include <cstdlib>
#include <optional>

#include "base/overloaded.h"
#include "daemon/commands/check_config.h"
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

// Runs a command that only reads the store, and so needs nothing else of the configuration.
template <typename Args>
int run_on_store(const std::string& config_path, int (*command)(const StoreConfig&, const Args&),
                 const Args& args) {
  const auto store = read_store_settings(config_path);
  return store ? command(*store, args) : refuse_config(store.error());
}

int run_command(const Cli& cli) {
  return std::visit(
      Overloaded{
          [&](const ServerArgs&) { return run_on_loop(run_server(cli.config)); },
          [&](const CheckConfigArgs& args) { return run_on_loop(check_config(cli.config, args)); },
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
