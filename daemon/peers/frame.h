// The four frames that carry a peer message, one to a datagram. docs/peer-protocol.md shows their layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/peers/secret.h"

namespace glanth {

inline constexpr size_t kMaxPeerDatagram = 1200;

enum class FrameKind : uint8_t {
  Gqp1,  // Plain text under HMAC-SHA256.
  Gqp2,  // ChaCha20-Poly1305.
  Gqp3,  // XChaCha20-Poly1305.
  Gqp4,  // AES-256-GCM.
};

// The four bytes that a frame of the kind begins with.
std::string_view to_string(FrameKind kind);

// How many bytes the frame adds to its payload.
size_t frame_overhead(FrameKind kind);

std::string seal_gqp1(std::string_view payload, const PeerSecret& secret);
std::string seal_gqp2(std::string_view payload, const PeerSecret& secret);
std::string seal_gqp3(std::string_view payload, const PeerSecret& secret);

// The counter is the nonce: one sender must never use it twice.
std::string seal_gqp4(std::string_view payload, const PeerSecret& secret, uint64_t sender, uint64_t counter);

// A datagram that has the magic and the length of a frame. Nothing in it is authenticated until it is opened.
class PeerFrame {
 public:
  static std::optional<PeerFrame> parse(std::string_view datagram);

  FrameKind kind() const { return kind_; }

  // The boot value in the header, which only GQP4 has.
  std::optional<uint64_t> sender() const;

  // The payload, if the frame was sealed with this secret and not changed since.
  std::optional<std::string> open(const PeerSecret& secret) const;

 private:
  PeerFrame(FrameKind kind, std::string_view header, std::string_view body)
      : kind_(kind), header_(header), body_(body) {}

  FrameKind kind_;
  std::string_view header_;
  std::string_view body_;
};

}  // namespace glanth
