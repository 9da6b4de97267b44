// The program's exit statuses, besides EXIT_SUCCESS and EXIT_FAILURE.
#pragma once

#include <cstdlib>

namespace glanth {

// The command line or the configuration is invalid.
inline constexpr int kExitInvalid = 2;

// A part that the daemon cannot do without has ended. EX_SOFTWARE of sysexits.h.
inline constexpr int kExitBroken = 70;

}  // namespace glanth
