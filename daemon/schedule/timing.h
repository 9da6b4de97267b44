// How long a check task waits. Every `draw` is a random number in [0, 1).
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "daemon/config/config.h"

namespace glanth {

// Fast while a backend's state is being established or confirmed.
enum class Pace : uint8_t { Normal, Fast };

Duration first_delay(const ServiceSettings& settings, double draw);

// From the end of one cycle to the start of the next.
Duration next_delay(Pace pace, const ServiceSettings& settings, double draw);

// When that delay ends. Where the jitter leaves room it ends on a tick that all tasks share, because waking a
// thread costs more than the check that it is woken for.
Instant next_due(Instant cycle_end, Pace pace, const ServiceSettings& settings, double draw);

}  // namespace glanth
