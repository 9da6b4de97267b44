// The merged configuration as TOML that reads back to the same values.
#pragma once

#include <string>
#include <string_view>

#include "daemon/config/files.h"

namespace glanth {

// Values are shown as they were written, each on one line and followed by its origin if that is known.
std::string print_effective_config(const LoadedConfig& loaded, std::string_view main_file);

}  // namespace glanth
