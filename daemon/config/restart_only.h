// The settings that the daemon reads only when it starts, and that a reload therefore must not change.
#pragma once

#include "daemon/config/config.h"
#include "daemon/config/problem.h"

namespace glanth {

// One problem for each such setting that the table changes. `next` is what the table validated to, or null:
// most of these settings are compared even then, so that the operator learns of everything at once.
ConfigProblems restart_only_problems(const Config& running, const Table& table, const Config* next);

}  // namespace glanth
