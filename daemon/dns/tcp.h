// DNS over TCP (RFC 7766). All listeners and their connections run on one loop.
#pragma once

#include "daemon/dns/handler.h"
#include "runtime/async_fd.h"
#include "runtime/job.h"

namespace glanth {

// Never returns. The listeners share the handler, and the set of connections with its limit.
Task<> serve_dns_tcp(AsyncFd listener, DnsHandler& handler, JobSet& connections);

}  // namespace glanth
