// The one rule by which a failed read, write or connect becomes a failed check.
#pragma once

#include "base/check_error.h"

namespace glanth {

// The prefix names the phase, as in "query: ". A failure of TLS itself is always worded "tls: ".
std::unexpected<CheckError> io_check_error(std::string_view prefix, const IoError& error);

template <typename T>
CheckResult<T> in_phase(std::string_view prefix, IoResult<T> result) {
  if (!result) return io_check_error(prefix, result.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *std::move(result);
  }
}

}  // namespace glanth
