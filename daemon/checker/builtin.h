// The kinds of checker that the daemon has without any plugin.
#pragma once

#include "daemon/checker/checker.h"

namespace glanth {

// `tcp`, `http` and `exec`.
const KindMap& builtin_checkers();

}  // namespace glanth
