/*
 * Accepts connections to the metrics endpoint and answers them with a page or a refusal.
 * `MetricsServer::start` binds the addresses, then has the server's own thread run
 * `run_listeners`, with one accepting job per listener. That job sorts clients by `allow` and
 * spawns a job for each one it has a place for, which reads the head, sends the answer, closes its
 * sending side and discards what still comes in. The sources are read and replaced on that thread
 * alone, so they need no lock.
 */
#include "daemon/metrics/server.h"

#include <algorithm>

#include "daemon/metrics/http.h"
#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/listener.h"

namespace glanth {
namespace {

constexpr size_t kMaxConnections = 16;
constexpr size_t kMaxHeadSize = 8192;
constexpr size_t kDrainSize = 1024;
constexpr Duration kTransferTimeout = 5s;

// Closing with unread bytes resets the connection, which may take the answer with it.
constexpr Duration kDrainTimeout = 1s;
constexpr Duration kForbiddenDrainTimeout = 200ms;

struct Endpoint {
  // Without a list everyone is allowed; an empty list allows no one.
  std::optional<std::vector<IpNetwork>> allow;
  std::shared_ptr<const StateTable> view;
  // Refers to the server's own field, so a page shows the sources set last.
  const MetricsSources& sources;
};

bool allow_contains(const std::vector<IpNetwork>& allow, const IpAddress& client) {
  return std::ranges::any_of(allow, [&](const IpNetwork& network) {
    // An IPv4 client on an IPv6 socket can appear in mapped form, so both forms are tried.
    return network.contains(client) || network.contains(client.unmapped());
  });
}

// Gives nothing if the client left before its head was complete or too long.
Task<std::optional<std::string>> read_head(AsyncFd& socket) {
  std::string buffer(kMaxHeadSize, '\0');
  std::string_view received;
  while (received.size() < buffer.size() && !received.contains(kEndOfHead)) {
    // A failed read counts as 0 bytes, just like the end of the stream.
    const size_t count = (co_await socket.read_some(std::span(buffer).subspan(received.size()))).value_or(0);
    if (count == 0) co_return std::nullopt;
    received = {buffer.data(), received.size() + count};
  }
  // A full buffer without the end of a head comes here too, and is answered with 400.
  co_return std::string(received);
}

std::string answer_to(std::string_view head, const Endpoint& endpoint) {
  if (const auto refusal = judge_metrics_request(head)) return refusal_answer(*refusal);
  const auto figures = endpoint.view->copy_figures();
  if (!figures) return refusal_answer(HttpRefusal::NotReady);
  std::string page = render_metrics(*figures, endpoint.sources);
  // The head states the page's size, so it can only be made after the page.
  page.insert(0, page_head(page.size()));
  return page;
}

Task<> send_answer(AsyncFd& socket, std::string answer) {
  // Closes the sending side only: the client sees the end of the answer, while its own bytes can
  // still be drained.
  if (co_await socket.write_all(answer)) ::shutdown(socket.get(), SHUT_WR);
}

// False at the end of the stream.
Task<bool> discard_some(AsyncFd& socket) {
  std::array<char, kDrainSize> buffer;
  co_return (co_await socket.read_some(buffer)).value_or(0) > 0;
}

Task<> drain(AsyncFd& socket) {
  while (co_await discard_some(socket)) {
  }
}

bool is_allowed(const Endpoint& endpoint, const IpAddress& client) {
  return !endpoint.allow || allow_contains(*endpoint.allow, client);
}

Task<> refuse_metrics_connection(Accepted client) {
  AsyncFd& socket = client.socket;
  co_await with_timeout(kTransferTimeout, send_answer(socket, std::string(kForbiddenAnswer)));
  // One read at most, so that a refused client soon gives its place back.
  co_await with_timeout(kForbiddenDrainTimeout, discard_some(socket));
}

Task<> serve_metrics_connection(Accepted client, const Endpoint& endpoint) {
  AsyncFd& socket = client.socket;
  // A timeout and a client that left both end up as an empty head.
  const auto head = (co_await with_timeout(kTransferTimeout, read_head(socket))).value_or(std::nullopt);
  if (!head) co_return;
  // The answer is rendered before the timeout begins, so a slow page does not use up the time for
  // sending.
  co_await with_timeout(kTransferTimeout, send_answer(socket, answer_to(*head, endpoint)));
  co_await with_timeout(kDrainTimeout, drain(socket));
}

// Clients outside `allow` have places of their own, so that however many come, an allowed one finds a free
// place, and they never hold up the loop either.
struct Connections {
  JobSet allowed;
  JobSet refused;
};

Task<> metrics_listener(AsyncFd listener, const Endpoint& endpoint, Connections& connections) {
  while (true) {
    Accepted client = co_await next_client(listener);
    if (!is_allowed(endpoint, client.peer.ip)) {
      if (connections.refused.size() < kMaxConnections) {
        connections.refused.spawn(refuse_metrics_connection(std::move(client)));
      }
      continue;
    }
    // With 16 being served, the next client is dropped without an answer, and accepting goes on.
    if (connections.allowed.size() >= kMaxConnections) continue;
    connections.allowed.spawn(serve_metrics_connection(std::move(client), endpoint));
    // A client that has already left gives its place back before the next one asks for it.
    co_await yield();
  }
}

Task<> run_listeners(std::vector<Fd> listeners, Endpoint endpoint) {
  Connections connections;
  // Declared after `connections`, so that the accepting jobs are destroyed before what they refer
  // to.
  JobSet accepting;
  for (Fd& listener : listeners) {
    accepting.spawn(metrics_listener(AsyncFd(std::move(listener)), endpoint, connections));
  }
  // The jobs hold references into this frame, so it must not end.
  co_await never();
}

}  // namespace

Result<std::unique_ptr<MetricsServer>> MetricsServer::start(const MetricsConfig& config,
                                                            std::shared_ptr<const StateTable> view) {
  std::vector<Fd> listeners;
  for (const SocketAddress& address : config.listen) {
    // One address that cannot be bound ends the start with its error, before there is a server.
    TRY_ASSIGN(Fd listener, bind_listener(Transport::Tcp, address, config.listen));
    listeners.push_back(std::move(listener));
  }
  std::unique_ptr<MetricsServer> server(new MetricsServer);
  // The server is on the heap, so the reference to `sources_` holds when the pointer is moved.
  server->thread_.spawn(
      run_listeners(std::move(listeners), {config.allow, std::move(view), server->sources_}));
  return server;
}

void MetricsServer::set_sources(MetricsSources sources) {
  // `answer_to` never suspends, so the replacement falls between two pages.
  thread_.handle().post([this, next = std::move(sources)]() mutable { sources_ = std::move(next); });
}

}  // namespace glanth
