// DNS over UDP. Each socket has a thread that sleeps in the receive call itself: an event loop would add two
// system calls to the two that a lone query needs.
#pragma once

#include <stop_token>

#include "base/fd.h"
#include "daemon/dns/handler.h"

namespace glanth {

// Answers requests until it is asked to stop or the socket fails.
IoResult<> serve_dns_udp(const Fd& socket, const DnsContext& context, const std::stop_token& stop);

}  // namespace glanth
