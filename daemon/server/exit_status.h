// The program's exit statuses, besides EXIT_SUCCESS and EXIT_FAILURE.
#pragma once

#include <cstdlib>

namespace glanth {

// The command line or the configuration is invalid.
inline constexpr int kExitInvalid = 2;

// The configuration could not be read in time, as when a file that it names hangs: it may be valid, and a
// later start may succeed. EX_TEMPFAIL of sysexits.h.
inline constexpr int kExitUnfinished = 75;

// A part that the daemon cannot do without has ended. EX_SOFTWARE of sysexits.h.
inline constexpr int kExitBroken = 70;

}  // namespace glanth
