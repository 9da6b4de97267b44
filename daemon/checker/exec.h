// The `exec` checker: a command of the operator's judges the backend, by its exit status.
#pragma once

#include "daemon/checker/checker.h"

namespace glanth {

Result<SharedChecker, OptionErrors> make_exec_checker(const Table& table);

}  // namespace glanth
