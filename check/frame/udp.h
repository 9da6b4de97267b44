// A request and its answer over UDP, with one resend.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "plugin/plugin.h"
#include "runtime/async_fd.h"

namespace glanth {

inline constexpr size_t kMaxDatagramSize = 65535;

struct UdpLink {
  AsyncFd socket;  // Connected, so that only the target's datagrams arrive.
  SocketAddress local;
};

CheckResult<UdpLink> udp_connect(const SocketAddress& target);

enum class Reception : uint8_t { Ignore, Accept };
using Acceptor = std::function<CheckResult<Reception>(std::string_view datagram)>;

// Sends the request, and again at half the budget, and gives the first datagram that the acceptor takes.
// The runner's deadline ends the wait.
Task<CheckResult<std::string>> udp_round_trip(UdpLink& link, const Probe& probe, std::string_view request,
                                              Acceptor acceptor);

}  // namespace glanth
