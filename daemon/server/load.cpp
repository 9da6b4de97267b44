#include "daemon/server/load.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "daemon/checker/builtin.h"
#include "daemon/config/restart_only.h"
#include "daemon/config/secret_file.h"
#include "daemon/config/validate.h"
#include "daemon/server/warnings.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

using SharedLoadedConfig = std::shared_ptr<const LoadedConfig>;
using ConfigOutcome = Result<Config, ConfigProblems>;

// Far beyond what the files and the plugins' answers of a large configuration take, even on a busy host.
constexpr Duration kLoadBound = 60s;

// A file that hangs keeps its load's thread until it answers. Beyond these, a reload fails at once rather
// than heap up threads on such a file.
constexpr int kMaxHungLoads = 4;
std::atomic<int> running_loads = 0;

// One for each load that may hang, made by the first load, at start-up, so that no reload can fail for want
// of a thread: while fewer than all of them hang, one is free. Those that the system refuses are asked for
// again while a load waits for them.
BlockingPool& load_threads() {
  static BlockingPool threads(kMaxHungLoads);
  return threads;
}

struct RunningLoad {
  RunningLoad() { ++running_loads; }
  RunningLoad(const RunningLoad&) = delete;
  RunningLoad& operator=(const RunningLoad&) = delete;
  ~RunningLoad() { --running_loads; }
};

// Where the load's blocking jobs run, one after another, and until when they may.
struct LoadJobs {
  template <typename Function, typename T = std::invoke_result_t<Function&>>
  Task<std::optional<Result<T>>> run(Function function) {
    *began = false;
    auto counted = [function = std::move(function), began = began] mutable {
      *began = true;
      const RunningLoad running;
      return function();
    };
    return with_deadline(deadline, catch_exceptions(pool.run(std::move(counted))));
  }

  // Why the last job has not ended by the deadline: a job that has begun waits for a file, and one that has
  // not for a thread.
  std::string unfinished(std::string_view job) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(kLoadBound).count();
    if (*began)
      return fmt::format("{} not done after {}s; is a file on a file system that hangs?", job, seconds);
    if (const std::optional<IoError> refusal = thread_refusal()) {
      return fmt::format("{} not begun after {}s, as the system refuses new threads: {}", job, seconds,
                         refusal->to_string());
    }
    return fmt::format("{} not begun after {}s, for want of a thread", job, seconds);
  }

  BlockingPool& pool;
  Instant deadline;
  std::shared_ptr<std::atomic<bool>> began = std::make_shared<std::atomic<bool>>(false);
};

// A daemon that the system refuses threads from its start has none that would ask for them again, and
// nothing of a load runs before one does.
Task<bool> wait_for_thread_retries(Instant deadline) {
  while (!start_thread_retries("loading the configuration")) {
    if (monotonic_now() >= deadline) co_return false;
    co_await sleep_until(std::min(deadline, from_now(kRefusedThreadWait)));
  }
  co_return true;
}

std::unexpected<ConfigProblems> job_failure(std::string_view job, std::string_view reason) {
  return std::unexpected(ConfigProblems{{.message = fmt::format("config {} failed: {}", job, reason)}});
}

// Refused, with no problems of the configuration, as `unfinished` says why.
LoadResult unfinished_load(std::string reason) {
  return LoadResult{.outcome = std::unexpected(ConfigProblems()), .unfinished = std::move(reason)};
}

struct Validated {
  ConfigOutcome outcome;
  ConfigWarnings warnings;
  std::optional<std::string> unread_secret;  // Of a configuration that would do.
};

// What a load's job gives, or why it did not end.
template <typename T>
using Finished = Result<T, std::string>;

// A reload leaves the peers the secret that they have, but a daemon that starts has none to keep: its peer
// group reads the files that validation could not, and would hang where they do.
std::optional<std::string> unread_start_secret(const Config& config) {
  if (!config.peers) return std::nullopt;
  std::vector<std::pair<std::string_view, std::string>> files = {{"secret_file", config.peers->secret_file}};
  if (config.peers->previous_secret_file)
    files.emplace_back("previous_secret_file", *config.peers->previous_secret_file);
  // The looks began with the validation's, so that waiting for each costs the bound once at most.
  for (const auto& [key, path] : files) {
    if (const auto looked = look_at_secret_file(path); !looked) {
      return late_file_text(fmt::format("peers.{}", key), path, looked.error());
    }
  }
  return std::nullopt;
}

// The warnings examine files, which may be slow to answer. Their looks begin with the validation's, before
// either waits, and all are held to the end, so that none of the files is waited for twice, nor the warnings'
// files after the validation's.
Validated validate_and_warn(const LoadedConfig& loaded, const KindMap& kinds) {
  const HeldLooks looks = start_config_looks(loaded, kinds);
  const HeldLooks warning_looks = start_warning_looks(loaded.table);
  Validated validated{validate_config(loaded, kinds)};
  if (!validated.outcome) return validated;
  validated.warnings = config_warnings(*validated.outcome);
  validated.unread_secret = unread_start_secret(*validated.outcome);
  return validated;
}

Task<Finished<ConfigFiles>> read_files(std::string path, LoadJobs jobs) {
  auto files = co_await jobs.run([path] { return load_config_files(path); });
  if (!files) co_return std::unexpected(jobs.unfinished("read"));
  if (*files) co_return **std::move(files);
  co_return ConfigFiles{.result = job_failure("read", files->error())};
}

Task<Finished<Validated>> validate(SharedLoadedConfig loaded, KindMap kinds, LoadJobs jobs) {
  auto validated = co_await jobs.run([loaded, kinds] { return validate_and_warn(*loaded, kinds); });
  if (!validated) co_return std::unexpected(jobs.unfinished("validation"));
  if (*validated) co_return **std::move(validated);
  co_return Validated{job_failure("validation", validated->error())};
}

// Refuses the configuration if there are further problems, which follow those of the validation.
void add_problems(ConfigOutcome& outcome, ConfigProblems further, const KeyOrigins& origins) {
  if (further.empty()) return;
  add_origins(further, origins);
  if (outcome) outcome = std::unexpected(ConfigProblems());
  outcome.error().insert(outcome.error().end(), further.begin(), further.end());
}

Task<LoadResult> build(ConfigFiles files, const Config* running, const PluginSet& plugins, LoadJobs jobs) {
  LoadResult load{.files_read = std::move(files.files_read), .notes = std::move(files.notes)};
  if (!files.result) {
    load.outcome = std::unexpected(std::move(files.result).error());
    co_return load;
  }
  const SharedLoadedConfig& loaded = *files.result;
  load.loaded = loaded;
  auto wanted = co_await jobs.run([loaded] { return usable_plugins(*loaded); });
  if (!wanted) {
    load.unfinished = jobs.unfinished("read");
    load.outcome = std::unexpected(ConfigProblems());
    co_return load;
  }
  if (!*wanted) {
    load.outcome = job_failure("read", wanted->error());
    co_return load;
  }
  ConfigProblems further = co_await load.plugins.build(**wanted, plugins);

  KindMap kinds = load.plugins.kinds(running, loaded->table);
  kinds.insert(builtin_checkers().begin(), builtin_checkers().end());
  auto finished = co_await validate(loaded, std::move(kinds), jobs);
  if (!finished) {
    load.unfinished = std::move(finished.error());
    load.outcome = std::unexpected(ConfigProblems());
    co_return load;
  }
  Validated& validated = *finished;
  load.outcome = std::move(validated.outcome);
  load.warnings = std::move(validated.warnings);
  const Config* next = load.outcome ? &*load.outcome : nullptr;
  if (next && !running) {
    if (auto unread = std::move(validated.unread_secret)) {
      load.unfinished = *std::move(unread);
      load.outcome = std::unexpected(ConfigProblems());
      co_return load;
    }
  }
  // A program that appeared between the two looks was not started, and its services would be missing.
  if (next && next->plugins != **wanted) further.push_back({"plugins", "a program changed during the load"});
  if (running) {
    std::ranges::move(restart_only_problems(*running, loaded->table, next), std::back_inserter(further));
  }
  add_problems(load.outcome, std::move(further), loaded->origins);
  co_return load;
}

}  // namespace

Task<LoadResult> reload_config(std::string path, const Config* running, const PluginSet& plugins) {
  if (running_loads >= kMaxHungLoads) {
    co_return unfinished_load(fmt::format("{} earlier loads still wait for their files", kMaxHungLoads));
  }
  const LoadJobs jobs{load_threads(), from_now(kLoadBound)};
  const bool retried = co_await wait_for_thread_retries(jobs.deadline);
  if (!retried) co_return unfinished_load(jobs.unfinished("read"));
  auto files = co_await read_files(std::move(path), jobs);
  if (!files) co_return unfinished_load(std::move(files.error()));
  co_return co_await build(*std::move(files), running, plugins, jobs);
}

}  // namespace glanth
