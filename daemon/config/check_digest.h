// The digest by which two daemons, or two configurations, tell whether they check a service the same way.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/value.h"

namespace glanth {

// 32 hexadecimal digits. Peers compare them, so the text that is hashed must never change.
std::string check_digest(std::string_view checker_identity, const Table& options, Duration timeout);

}  // namespace glanth
