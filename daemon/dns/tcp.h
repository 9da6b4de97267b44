// DNS over TCP (RFC 7766). All listeners and their connections run on one loop.
#pragma once

#include <unordered_map>

#include "daemon/dns/handler.h"
#include "daemon/dns/tcp_shares.h"
#include "runtime/async_fd.h"
#include "runtime/job.h"
#include "runtime/socket.h"
#include "runtime/wakeup.h"

namespace glanth {

// The connections of all listeners, and who holds them.
struct TcpConnections {
  static constexpr size_t kMaxConnections = 128;

  TcpShares shares{kMaxConnections};
  std::unordered_map<ConnectionId, Wakeup> closers;
  JobSet jobs;  // Ends first, since its tasks use the others.
};

// Never returns. The listeners share the handler and the connections.
Task<> serve_dns_tcp(AsyncFd listener, DnsHandler& handler, TcpConnections& connections);

// Answers the requests of one client in order, until it has finished or fails.
Task<> serve_dns_tcp_connection(Accepted client, DnsHandler& handler);

}  // namespace glanth
