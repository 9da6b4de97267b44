// Loads a configuration: at start-up, for a reload and for check-config. Nothing that runs is changed; the
// caller installs the result or drops it. Files are read and validated off the loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/config/config.h"
#include "daemon/config/files.h"
#include "daemon/plugin/set.h"
#include "daemon/server/warnings.h"
#include "runtime/task.h"

namespace glanth {

struct LoadResult {
  // Refused, with no problems, when the load did not end, which says nothing of the configuration.
  Result<Config, ConfigProblems> outcome;
  std::optional<std::string> unfinished;       // Why it did not end, as "validation not done after 60s; …".
  std::shared_ptr<const LoadedConfig> loaded;  // What was read, for a load that read every file.
  std::vector<FileRead> files_read;
  std::vector<std::string> notes;
  ConfigWarnings warnings;  // Those of `config_warnings`, for an accepted configuration.
  PluginSet plugins;        // Also those of a refused configuration, which the caller then stops.
};

// `running` is null unless this is a reload, which must leave the restart-only settings as they are.
// `plugins` are those that run now; the result shares the ones that are unchanged.
Task<LoadResult> reload_config(std::string path, const Config* running, const PluginSet& plugins);

}  // namespace glanth
