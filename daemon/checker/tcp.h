// The `tcp` checker: a connection, and on request a TLS handshake and an expected answer.
#pragma once

#include "daemon/checker/checker.h"

namespace glanth {

Result<SharedChecker, OptionErrors> make_tcp_checker(const Table& table);

}  // namespace glanth
