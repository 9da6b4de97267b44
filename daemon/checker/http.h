// The `http` checker: one GET request, judged by its status and on request by its body.
#pragma once

#include "daemon/checker/checker.h"

namespace glanth {

Result<SharedChecker, OptionErrors> make_http_checker(const Table& table);

}  // namespace glanth
