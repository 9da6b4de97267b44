// Reading through one buffer for each thread, so that thousands of waiting checks need none of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "tls/stream.h"

namespace glanth {

// The next bytes, or none at the end of the stream. They are valid only until the caller next waits.
Task<IoResult<std::string_view>> read_transient(Stream& stream, size_t most = SIZE_MAX);

}  // namespace glanth
