// IP addresses, socket addresses and networks, with their text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/printable.h"

namespace glanth {

// Ordered with every IPv4 address before every IPv6 address. The default is 0.0.0.0.
class IpAddress {
 public:
  static std::optional<IpAddress> parse(std::string_view text);

  // From 4 or 16 bytes in network order.
  static std::optional<IpAddress> from_bytes(std::string_view bytes);

  bool is_v4() const { return size_ == 4; }
  bool is_v6() const { return !is_v4(); }
  bool is_unspecified() const { return bytes_ == decltype(bytes_){}; }
  bool is_loopback() const;
  std::string_view bytes() const;

  // The IPv4 address inside ::ffff:a.b.c.d; any other address as it is.
  IpAddress unmapped() const;

  // The address with every bit after the first `prefix_length` cleared.
  IpAddress masked(unsigned prefix_length) const;

  // The network by which a client is counted: the first `v4_length` bits of an IPv4 or IPv4-mapped address,
  // which is the same client, or the first `v6_length` bits of any other.
  IpAddress client_network(unsigned v4_length, unsigned v6_length) const;

  // RFC 5952, with a dotted tail for mapped addresses only.
  std::string to_string() const;

  auto operator<=>(const IpAddress&) const = default;

 private:
  uint8_t size_ = 4;
  std::array<uint8_t, 16> bytes_{};
};

struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
  uint32_t scope_id = 0;  // The zone index of an IPv6 address; 0 is the default zone.

  // "192.0.2.1:80", "[2001:db8::1]:80" or "[fe80::1%2]:80".
  static std::optional<SocketAddress> parse(std::string_view text);
  std::string to_string() const;

  auto operator<=>(const SocketAddress&) const = default;
};

struct IpNetwork {
  IpAddress address;
  uint8_t prefix_length = 0;

  // False for an address of the other family.
  bool contains(const IpAddress& ip) const {
    return ip.masked(prefix_length) == address.masked(prefix_length);
  }
  std::string to_string() const;

  auto operator<=>(const IpNetwork&) const = default;
};

// A host as it stands in a URL: an IPv6 address in brackets, anything else unchanged.
std::string host_text(std::string_view host);

}  // namespace glanth

template <>
struct std::hash<glanth::IpAddress> {
  size_t operator()(const glanth::IpAddress& ip) const { return std::hash<std::string_view>()(ip.bytes()); }
};

template <>
struct std::hash<glanth::SocketAddress> {
  size_t operator()(const glanth::SocketAddress& address) const {
    return std::hash<glanth::IpAddress>()(address.ip) ^ address.port;
  }
};
