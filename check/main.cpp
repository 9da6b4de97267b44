// glanth-check: a plugin that serves the checks of one protocol, named by its only argument.

#include <unistd.h>

#include <algorithm>

#include "base/ascii.h"
#include "check/protocols.h"
#include "plugin/server.h"
#include "runtime/process.h"

namespace glanth {
namespace {

constexpr int kServingFailed = 1;
constexpr int kBadUsage = 2;

int print_usage() {
  std::vector<std::string> names;
  for (const Plugin& protocol : check_protocols()) names.emplace_back(protocol.name);
  std::ignore = write_all(STDERR_FILENO, fmt::format("usage: glanth-check {}\n", join(names, "|")));
  return kBadUsage;
}

Result<> serve_standard_streams(const Plugin& protocol) {
  std::optional<PluginServer> server;
  try {
    server.emplace(protocol, STDOUT_FILENO);
  } catch (const std::exception& refusal) {
    return fail("cannot start runtime: {}", refusal.what());
  }
  return server->serve(STDIN_FILENO);
}

int tool_main(std::span<char*> arguments) {
  prepare_process();
  if (arguments.size() != 2) return print_usage();
  const auto protocol = std::ranges::find(check_protocols(), arguments[1], &Plugin::name);
  if (protocol == check_protocols().end()) return print_usage();

  const Result<> served = serve_standard_streams(*protocol);
  if (served) return 0;
  report(*protocol, served.error());
  return kServingFailed;
}

}  // namespace
}  // namespace glanth

int main(int argc, char** argv) {
  glanth::exit_process(glanth::tool_main(std::span(argv, argc)));
}
