// The connections that an `http` checker keeps between checks, at most one for each backend. Any thread may
// use it.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/address.h"
#include "base/clock.h"
#include "tls/stream.h"

namespace glanth {

struct HttpConnection {
  Stream stream;
  std::shared_ptr<const Trust> trust;  // What the server was verified against; null without TLS.
};

class IdleConnections {
 public:
  // Nothing if the connection is old, was made under another trust, or the server has closed it or spoken.
  std::optional<HttpConnection> take(const SocketAddress& target, const Trust* trust);

  // Closes the connection instead when the process is short of descriptors.
  void keep(const SocketAddress& target, HttpConnection connection);

  void forget(const SocketAddress& target);

 private:
  struct Idle {
    HttpConnection connection;
    Instant since;
  };

  std::optional<Idle> remove(const SocketAddress& target);

  std::mutex mutex_;
  boost::unordered_flat_map<SocketAddress, Idle, std::hash<SocketAddress>> idle_;  // Allocates only to grow.
  // Read without the lock, so that a checker whose servers close every connection takes none. A backend's
  // connection is kept, taken and forgotten on its check task's loop, which sees its own writes.
  std::atomic<size_t> kept_ = 0;
};

}  // namespace glanth
