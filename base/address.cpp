#include "base/address.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/bytes.h"

namespace glanth {
namespace {

constexpr std::string_view kMappedPrefix{"\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12};

std::string v6_text(std::string_view bytes) {
  std::array<uint16_t, 8> groups{};
  ByteReader reader(bytes);
  for (uint16_t& group : groups) group = reader.u16();

  // The first of the longest runs of zeros becomes "::", unless it is a single group.
  size_t gap_start = groups.size();
  size_t gap_length = 1;
  for (size_t i = 0, run = 0; i < groups.size(); ++i) {
    run = groups[i] == 0 ? run + 1 : 0;
    if (run > gap_length) {
      gap_start = i + 1 - run;
      gap_length = run;
    }
  }

  std::string text;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i == gap_start) text += "::";
    if (i >= gap_start && i < gap_start + gap_length) continue;
    if (!text.empty() && !text.ends_with(':')) text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.contains('\0')) return std::nullopt;
  IpAddress ip;
  ip.size_ = text.contains(':') ? 16 : 4;
  if (::inet_pton(ip.is_v4() ? AF_INET : AF_INET6, std::string(text).c_str(), ip.bytes_.data()) != 1) {
    return std::nullopt;
  }
  return ip;
}

std::optional<IpAddress> IpAddress::from_bytes(std::string_view bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  IpAddress ip;
  ip.size_ = static_cast<uint8_t>(bytes.size());
  std::ranges::copy(bytes, ip.bytes_.begin());
  return ip;
}

bool IpAddress::is_loopback() const {
  constexpr decltype(bytes_) kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return is_v4() ? bytes_[0] == 127 : bytes_ == kV6Loopback;
}

std::string_view IpAddress::bytes() const {
  return byte_view(bytes_.data(), size_);
}

IpAddress IpAddress::unmapped() const {
  if (!bytes().starts_with(kMappedPrefix)) return *this;
  return *from_bytes(bytes().substr(kMappedPrefix.size()));
}

IpAddress IpAddress::masked(unsigned prefix_length) const {
  IpAddress network = *this;
  for (uint8_t& byte : network.bytes_) {
    const unsigned kept = std::min(prefix_length, 8U);
    byte &= static_cast<uint8_t>(0xFF00 >> kept);
    prefix_length -= kept;
  }
  return network;
}

IpAddress IpAddress::client_network(unsigned v4_length, unsigned v6_length) const {
  const IpAddress plain = unmapped();
  return plain.masked(plain.is_v4() ? v4_length : v6_length);
}

std::string IpAddress::to_string() const {
  const IpAddress plain = unmapped();
  if (plain.is_v6()) return v6_text(bytes());
  const auto& octets = plain.bytes_;
  return fmt::format("{}{}.{}.{}.{}", is_v6() ? "::ffff:" : "", octets[0], octets[1], octets[2], octets[3]);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view zone = "0";
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
    if (const auto parts = split_once(host, '%')) std::tie(host, zone) = *parts;
  }
  const auto ip = IpAddress::parse(host);
  const auto port = parse_integer<uint16_t>(text.substr(colon + 1));
  const auto scope_id = parse_integer<uint32_t>(zone);
  if (!ip || !port || !scope_id || ip->is_v6() != bracketed) return std::nullopt;
  return SocketAddress{*ip, *port, *scope_id};
}

std::string SocketAddress::to_string() const {
  if (ip.is_v4()) return fmt::format("{}:{}", ip, port);
  if (scope_id == 0) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("[{}%{}]:{}", ip, scope_id, port);
}

std::string IpNetwork::to_string() const {
  return fmt::format("{}/{}", address, prefix_length);
}

std::string host_text(std::string_view host) {
  const auto ip = IpAddress::parse(host);
  return ip && ip->is_v6() ? fmt::format("[{}]", *ip) : std::string(host);
}

}  // namespace glanth
