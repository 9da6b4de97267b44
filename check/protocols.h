// The protocols that glanth-check speaks.
#pragma once

#include <span>

#include "plugin/plugin.h"

namespace glanth {

// In the order of the usage text.
std::span<const Plugin> check_protocols();

}  // namespace glanth
