/*
 * Binds the sockets of each configured address, then gives every UDP socket a thread and all TCP
 * sockets one shared loop thread. Binding is finished first, so a failure on any address returns
 * before a server or a thread exists. The threads refer to the server's context, so the server
 * stays at one place on the heap. A listener that ends unasked sends a line of text through the
 * shared channel, where listener_ended receives it.
 */
#include "daemon/dns/server.h"

#include <pthread.h>

#include <algorithm>

#include "daemon/dns/log.h"
#include "daemon/dns/tcp.h"
#include "daemon/dns/udp.h"
#include "runtime/deadline.h"
#include "runtime/listener.h"
#include "runtime/platform/datagram_batch.h"

namespace glanth {
namespace {

// For each address.
constexpr unsigned kMaxUdpThreads = 4;

struct Listener {
  Fd socket;
  SocketAddress address;
};

struct Listeners {
  std::vector<Listener> udp;
  std::vector<Listener> tcp;
  std::vector<Fd> udp_guards;
};

Result<Listeners> bind_listeners(std::span<const SocketAddress> addresses) {
  // The core count is 0 when it is unknown, which the clamp raises to 1; 2 cores give 2 threads
  // and 16 give 4.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxUdpThreads);
  Listeners listeners;
  for (const SocketAddress& address : addresses) {
    TRY_ASSIGN(Fd udp, bind_listener(Transport::Udp, address, addresses));
    auto spread = spread_socket(std::move(udp), threads);
    if (!spread) return fail_to_listen(Transport::Udp, address, spread.error());
    for (Fd& socket : spread->sockets) listeners.udp.push_back({std::move(socket), address});
    listeners.udp_guards.push_back(std::move(spread->guard));

    TRY_ASSIGN(Fd tcp, bind_listener(Transport::Tcp, address, addresses));
    listeners.tcp.push_back({std::move(tcp), address});
  }
  return listeners;
}

Result<> serve_udp_to_its_end(const Listener& listener, const DnsContext& context,
                              const std::stop_token& stop) {
  // An exception that left a thread's function would end the whole process, so it is turned into
  // an error here.
  try {
    const IoResult<> end = serve_dns_udp(listener.socket, context, stop);
    return end ? Result<>() : fail("{}", end.error());
  } catch (const std::exception& exception) {
    return fail("{}", exception.what());
  }
}

void run_udp_thread(std::stop_token stop, Listener listener, const DnsContext& context,
                    Channel<std::string> ends) {
  ::pthread_setname_np(::pthread_self(), "glanth-dns");
  const Result<> end = serve_udp_to_its_end(listener, context, stop);
  if (end) return;
  // Once a stop is requested a failing socket is part of the shutdown, so it is not reported as a
  // lost listener.
  if (stop.stop_requested()) {
    kDnsLog.debug("DNS server on {} (udp) shutdown: {}", listener.address, end.error());
  } else {
    ends.send(fmt::format("DNS listener on {} (udp) stopped: {}", listener.address, end.error()));
  }
}

Task<> run_tcp_listener(Listener listener, DnsHandler& handler, TcpConnections& connections,
                        Channel<std::string> ends) {
  co_await catch_exceptions(serve_dns_tcp(AsyncFd(std::move(listener.socket)), handler, connections));
  ends.send(fmt::format("DNS listener on {} (tcp) panicked", listener.address));
}

Task<> run_tcp_listeners(std::vector<Listener> listeners, const DnsContext& context,
                         Channel<std::string> ends) {
  DnsHandler handler(context, Transport::Tcp);
  TcpConnections connections;
  // Declared last so that it is destroyed first: its tasks refer to the handler and the
  // connections.
  JobSet accepting;
  for (Listener& listener : listeners) {
    accepting.spawn(run_tcp_listener(std::move(listener), handler, connections, ends));
  }
  // Returning would destroy the locals that the accepting tasks still use.
  co_await never();
}

}  // namespace

Result<std::unique_ptr<DnsServer>> DnsServer::start(const DnsConfig& config, uint32_t serial,
                                                    std::shared_ptr<const StateTable> view) {
  TRY_ASSIGN(Listeners listeners, bind_listeners(config.listen));
  std::unique_ptr<DnsServer> server(new DnsServer(config, serial, std::move(view)));
  // Members are destroyed in reverse order, so the guards and the context outlive the threads,
  // which are joined first.
  server->udp_guards_ = std::move(listeners.udp_guards);
  for (Listener& listener : listeners.udp) {
    server->udp_threads_.emplace_back(run_udp_thread, std::move(listener), std::cref(server->context_),
                                      server->ends_);
  }
  server->tcp_thread_.spawn(run_tcp_listeners(std::move(listeners.tcp), server->context_, server->ends_));
  return server;
}

Task<std::string> DnsServer::listener_ended() const {
  co_return *co_await ends_.receive();
}

}  // namespace glanth
