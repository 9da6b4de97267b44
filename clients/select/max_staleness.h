// The setting for how old a heartbeat may be before the store counts as stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "clients/select/read_result.h"

namespace glanth {

inline constexpr const char* kMaxStalenessVariable = "GLANTH_MAX_STALENESS";

// From the variable's value, or nothing when it is not set, to milliseconds.
ReadResult<uint64_t> parse_max_staleness(std::optional<std::string_view> setting);

}  // namespace glanth
