// The TLS step of a check: a handshake under a deadline, with its failures worded for an operator.
#pragma once

#include "base/check_error.h"
#include "base/clock.h"
#include "tls/stream.h"

namespace glanth {

// Nine tenths of what is left of a check's time, so that a silent port is named before the check times out.
constexpr Duration handshake_allowance(Duration remaining) {
  return remaining / 10 * 9 + remaining % 10 * 9 / 10;
}

// Turns the stream into a TLS stream, by the handshake's own deadline.
Task<CheckResult<>> tls_handshake(Stream& stream, const ClientConfig& config, IpAddress target,
                                  Instant deadline);

}  // namespace glanth
