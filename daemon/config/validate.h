// Turns the table of a configuration into its settings, or into all that is wrong with it. Blocks.
#pragma once

#include <string>

#include "daemon/checker/checker.h"
#include "daemon/config/config.h"
#include "daemon/config/files.h"

namespace glanth {

// Every file that the configuration names is looked at before any look is waited for.
Result<Config, ConfigProblems> validate_config(const LoadedConfig& loaded, const KindMap& kinds);

// Begins those looks with no wait. What holds them, through validation and beyond, waits for no file again.
HeldLooks start_config_looks(const LoadedConfig& loaded, const KindMap& kinds);

// The sound entries of [plugins], which must run before the services that use them can be validated.
std::vector<PluginConfig> usable_plugins(const LoadedConfig& loaded);

// The [store] table of the main file alone, which is all that a reader of the store needs to know.
Result<StoreConfig, ConfigProblems> read_store_settings(const std::string& path);

// The same of the main file's text, as read already: `path` names it in problems.
Result<StoreConfig, ConfigProblems> parse_store_settings(const Result<std::string>& text,
                                                         const std::string& path);

}  // namespace glanth
