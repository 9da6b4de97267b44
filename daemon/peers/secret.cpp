#include "daemon/peers/secret.h"

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/hash.h"

namespace glanth {
namespace {

// These four are wire format: members with other texts cannot read each other.
constexpr const char* kSalt = "glanth-peer";
constexpr const char* kGqp2Label = "GQP2 chacha20-poly1305";
constexpr const char* kGqp3Label = "GQP3 xchacha20-poly1305";
constexpr const char* kGqp4Label = "GQP4 aes-256-gcm";

constexpr size_t kHmacBlockSize = 64;

}  // namespace

PeerSecret::PeerSecret(SecretBytes bytes)
    : bytes_(std::move(bytes)),
      pseudorandom_key_(hmac(Hash::Sha256, kSalt, bytes_.view())),
      gqp2_key_(expand_peer_key(kGqp2Label)),
      gqp3_key_(expand_peer_key(kGqp3Label)) {}

SecretBytes PeerSecret::derive_gqp4_key(uint64_t sender) const {
  std::string info = kGqp4Label;
  ByteWriter(info).u64(sender);
  return expand_peer_key(std::move(info));
}

std::string PeerSecret::fingerprint() const {
  // HMAC replaces a key that is longer than its block by the key's hash (RFC 2104, section 2), so that hash
  // would sign GQP1 frames as well as the secret does.
  const SecretBytes hash(sha256(bytes()));
  return bytes().size() > kHmacBlockSize ? to_hex(sha256(hash.view())) : to_hex(hash.view());
}

// A key is as long as the hash, so the first block of HKDF-Expand is all of it.
SecretBytes PeerSecret::expand_peer_key(std::string info) const {
  ByteWriter(info).u8(1);
  return SecretBytes(hmac(Hash::Sha256, pseudorandom_key_.view(), info));
}

}  // namespace glanth
