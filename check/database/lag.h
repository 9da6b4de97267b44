// The verdict on how far a replica is behind.
#pragma once

#include <cstdint>
#include <optional>

#include "base/check_error.h"

namespace glanth {

// The lag counts in whole seconds, rounded down. It is absent when the server did not tell.
CheckResult<> lag_verdict(std::optional<double> lag, uint64_t max_lag);

}  // namespace glanth
