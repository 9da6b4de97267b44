// DNS over TCP (RFC 7766). All listeners and their connections run on one loop.
#pragma once

#include "daemon/dns/handler.h"
#include "runtime/async_fd.h"
#include "runtime/job.h"
#include "runtime/socket.h"

namespace glanth {

// Never returns. The listeners share the handler, and the set of connections with its limit.
Task<> serve_dns_tcp(AsyncFd listener, DnsHandler& handler, JobSet& connections);

// Answers the requests of one client in order, until it has finished or fails.
Task<> serve_dns_tcp_connection(Accepted client, DnsHandler& handler);

}  // namespace glanth
