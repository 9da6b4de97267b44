/*
 * Seals a payload into one of four frame formats, and splits and opens such frames again. Sealing
 * builds a header, then ties it to the payload by an HMAC or, with a cipher, through the nonce and
 * the additional data. Parsing looks only at the magic and the sizes, and keeps views into the
 * datagram, which must outlive the PeerFrame. Opening rebuilds the same HMAC or cipher from that
 * header and the secret.
 */
#include "daemon/peers/frame.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/random.h"
#include "daemon/peers/aead.h"

namespace glanth {
namespace {

constexpr size_t kMagicSize = 4;
constexpr size_t kHmacSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kExtendedNonceSize = 24;
constexpr size_t kSenderSize = 8;
constexpr size_t kCounterSize = 8;
constexpr size_t kMinObjectSize = 2;

struct Layout {
  FrameKind kind;
  std::string_view magic;
  size_t header_size;  // With the magic.
  size_t trailer_size;
  size_t min_payload_size;
};

// The entries must stand in the order of FrameKind, whose values index this table. The HMAC of
// GQP1 counts as header, so its trailer is empty. The overhead comes to 36 bytes for GQP1, 32 for
// GQP2, 44 for GQP3 and 36 for GQP4.
constexpr auto kLayouts = std::to_array<Layout>({
    {FrameKind::Gqp1, "GQP1", kMagicSize + kHmacSize, 0, 0},
    {FrameKind::Gqp2, "GQP2", kMagicSize + kNonceSize, kAeadTagSize, kMinObjectSize},
    {FrameKind::Gqp3, "GQP3", kMagicSize + kExtendedNonceSize, kAeadTagSize, kMinObjectSize},
    {FrameKind::Gqp4, "GQP4", kMagicSize + kSenderSize + kCounterSize, kAeadTagSize, kMinObjectSize},
});

const Layout& layout_of(FrameKind kind) {
  return kLayouts.at(std::to_underlying(kind));
}

// The HMAC runs over the magic and the payload together, so a change to either is noticed.
std::string gqp1_header(std::string_view payload, const PeerSecret& secret) {
  const std::string magic(to_string(FrameKind::Gqp1));
  return magic + hmac(Hash::Sha256, secret.bytes(), std::string(magic).append(payload));
}

// The cipher of a GQP2 or GQP3 frame, whose header is the magic and the nonce.
Aead chacha_of(FrameKind kind, std::string_view header, const PeerSecret& secret) {
  const bool extended = kind == FrameKind::Gqp3;
  return {.cipher = extended ? Aead::Cipher::XChaCha20Poly1305 : Aead::Cipher::ChaCha20Poly1305,
          .key = extended ? secret.gqp3_key() : secret.gqp2_key(),
          .nonce = header.substr(kMagicSize),
          .additional_data = header.substr(0, kMagicSize)};
}

std::string seal_with_random_nonce(FrameKind kind, std::string_view payload, const PeerSecret& secret) {
  // What follows the magic is all nonce: 16 - 4 = 12 random bytes for GQP2, 28 - 4 = 24 for GQP3.
  const std::string header =
      std::string(to_string(kind)) + random_bytes(layout_of(kind).header_size - kMagicSize);
  return header + chacha_of(kind, header, secret).seal(payload);
}

// The cipher of a GQP4 frame, whose header is the magic, the sender and the counter.
class Gqp4Cipher {
 public:
  Gqp4Cipher(std::string_view header, const PeerSecret& secret)
      : header_(header), key_(secret.derive_gqp4_key(sender_in(header))) {
    // Four zero bytes and the eight of the counter make up the 12 bytes of the nonce.
    ByteWriter(nonce_).u32(0).bytes(header.substr(kMagicSize + kSenderSize));
  }

  static uint64_t sender_in(std::string_view header) { return ByteReader(header.substr(kMagicSize)).u64(); }

  // The result views this object's key and nonce and the caller's header, so it must outlive
  // neither. The whole header is additional data, which covers the sender and the counter.
  Aead aead() const { return {Aead::Cipher::Aes256Gcm, key_.view(), nonce_, header_}; }

 private:
  std::string_view header_;
  SecretBytes key_;
  std::string nonce_;
};

}  // namespace

std::string_view to_string(FrameKind kind) {
  return layout_of(kind).magic;
}

size_t frame_overhead(FrameKind kind) {
  return layout_of(kind).header_size + layout_of(kind).trailer_size;
}

std::string seal_gqp1(std::string_view payload, const PeerSecret& secret) {
  return gqp1_header(payload, secret).append(payload);
}

std::string seal_gqp2(std::string_view payload, const PeerSecret& secret) {
  return seal_with_random_nonce(FrameKind::Gqp2, payload, secret);
}

std::string seal_gqp3(std::string_view payload, const PeerSecret& secret) {
  return seal_with_random_nonce(FrameKind::Gqp3, payload, secret);
}

std::string seal_gqp4(std::string_view payload, const PeerSecret& secret, uint64_t sender, uint64_t counter) {
  std::string header(to_string(FrameKind::Gqp4));
  ByteWriter(header).u64(sender).u64(counter);
  return header + Gqp4Cipher(header, secret).aead().seal(payload);
}

std::optional<PeerFrame> PeerFrame::parse(std::string_view datagram) {
  const auto* layout = std::ranges::find(kLayouts, datagram.substr(0, kMagicSize), &Layout::magic);
  if (layout == kLayouts.end() || datagram.size() > kMaxPeerDatagram) return std::nullopt;
  // A GQP2 frame needs at least 4 + 12 + 16 + 2 = 34 bytes. This also ensures the room for a tag
  // that Aead::open() requires.
  if (datagram.size() < frame_overhead(layout->kind) + layout->min_payload_size) return std::nullopt;
  return PeerFrame(layout->kind, datagram.substr(0, layout->header_size),
                   datagram.substr(layout->header_size));
}

std::optional<uint64_t> PeerFrame::sender() const {
  if (kind_ != FrameKind::Gqp4) return std::nullopt;
  return Gqp4Cipher::sender_in(header_);
}

std::optional<std::string> PeerFrame::open(const PeerSecret& secret) const {
  switch (kind_) {
    case FrameKind::Gqp1:
      // Compared in constant time, so that the duration does not tell how many bytes match.
      if (!equals_in_constant_time(header_, gqp1_header(body_, secret))) return std::nullopt;
      return std::string(body_);
    case FrameKind::Gqp2:
    case FrameKind::Gqp3: return chacha_of(kind_, header_, secret).open(body_);
    case FrameKind::Gqp4: return Gqp4Cipher(header_, secret).aead().open(body_);
  }
  std::unreachable();
}

}  // namespace glanth
