// The UDP socket that all QUIC connections of one address family share. It belongs to the one loop on which
// the checks of this protocol run.
#pragma once

#include <memory>

#include "base/address.h"
#include "base/check_error.h"
#include "runtime/async_fd.h"
#include "runtime/channel.h"

namespace glanth::quic {

inline constexpr size_t kConnectionIdSize = 16;

class Endpoint;

// One connection's share of an endpoint.
class Route {
 public:
  // Opens the endpoint of the target's family, unless an earlier check has.
  static CheckResult<std::unique_ptr<Route>> open(const SocketAddress& target);

  Route(std::shared_ptr<Endpoint> endpoint, const SocketAddress& target);
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;
  ~Route();

  const SocketAddress& target() const { return target_; }

  // An id by which the server's datagrams find this route.
  std::string new_connection_id() const;

  // A datagram that the system refuses counts as lost.
  void send(std::string_view datagram) const;

  // Never an empty datagram.
  Task<std::optional<std::string>> receive() const { return inbox_.receive(); }

 private:
  std::shared_ptr<Endpoint> endpoint_;
  SocketAddress target_;
  std::string id_prefix_;
  Channel<std::string> inbox_;
};

}  // namespace glanth::quic
