// The `quic` check: a handshake, and one HTTP/3 request if that is asked for. All its checks must run on one
// loop, which owns the sockets that they share.
#pragma once

#include "check/quic/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> quic_check(const Probe& probe, const QuicOptions& options);

}  // namespace glanth
