#include "daemon/server/load.h"

#include <algorithm>

#include "daemon/checker/builtin.h"
#include "daemon/config/restart_only.h"
#include "daemon/config/validate.h"
#include "daemon/server/warnings.h"
#include "runtime/blocking_pool.h"

namespace glanth {
namespace {

using SharedLoadedConfig = std::shared_ptr<const LoadedConfig>;
using ConfigOutcome = Result<Config, ConfigProblems>;

std::unexpected<ConfigProblems> job_failure(std::string_view job, std::string_view reason) {
  return std::unexpected(ConfigProblems{{.message = fmt::format("config {} failed: {}", job, reason)}});
}

Task<ConfigFiles> read_files(std::string path) {
  auto files = co_await catch_exceptions(run_blocking([path] { return load_config_files(path); }));
  co_return files ? *std::move(files) : ConfigFiles{.result = job_failure("read", files.error())};
}

struct Validated {
  ConfigOutcome outcome;
  Warnings warnings;
};

// The warnings examine files, which may be slow to answer.
Validated validate_and_warn(const LoadedConfig& loaded, const KindMap& kinds) {
  Validated validated{validate_config(loaded, kinds)};
  if (validated.outcome) validated.warnings = config_warnings(*validated.outcome);
  return validated;
}

Task<Validated> validate(SharedLoadedConfig loaded, KindMap kinds) {
  auto validated =
      co_await catch_exceptions(run_blocking([loaded, kinds] { return validate_and_warn(*loaded, kinds); }));
  co_return validated ? *std::move(validated) : Validated{job_failure("validation", validated.error())};
}

// Refuses the configuration if there are further problems, which follow those of the validation.
void add_problems(ConfigOutcome& outcome, ConfigProblems further, const KeyOrigins& origins) {
  if (further.empty()) return;
  add_origins(further, origins);
  if (outcome) outcome = std::unexpected(ConfigProblems());
  outcome.error().insert(outcome.error().end(), further.begin(), further.end());
}

}  // namespace

Task<LoadResult> reload_config(std::string path, const Config* running, const PluginSet& plugins) {
  co_return co_await build_config(co_await read_files(std::move(path)), running, plugins);
}

Task<LoadResult> build_config(ConfigFiles files, const Config* running, const PluginSet& plugins) {
  LoadResult load{.files_read = std::move(files.files_read), .notes = std::move(files.notes)};
  if (!files.result) {
    load.outcome = std::unexpected(std::move(files.result).error());
    co_return load;
  }
  const SharedLoadedConfig& loaded = *files.result;
  const auto wanted = co_await run_blocking([loaded] { return usable_plugins(*loaded); });
  ConfigProblems further = co_await load.plugins.build(wanted, plugins);

  KindMap kinds = load.plugins.kinds(running);
  kinds.insert(builtin_checkers().begin(), builtin_checkers().end());
  Validated validated = co_await validate(loaded, std::move(kinds));
  load.outcome = std::move(validated.outcome);
  load.warnings = std::move(validated.warnings);
  const Config* next = load.outcome ? &*load.outcome : nullptr;
  // A program that appeared between the two looks was not started, and its services would be missing.
  if (next && next->plugins != wanted) further.push_back({"plugins", "a program changed during the load"});
  if (running) {
    std::ranges::move(restart_only_problems(*running, loaded->table, next), std::back_inserter(further));
  }
  add_problems(load.outcome, std::move(further), loaded->origins);
  co_return load;
}

}  // namespace glanth
