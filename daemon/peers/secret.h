// One secret of a peer group, and the keys that derive from it by HKDF-SHA256 (RFC 5869).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret_bytes.h"

namespace glanth {

class PeerSecret {
 public:
  explicit PeerSecret(SecretBytes bytes);

  // Also the key of GQP1.
  std::string_view bytes() const { return bytes_.view(); }
  std::string_view gqp2_key() const { return gqp2_key_.view(); }
  std::string_view gqp3_key() const { return gqp3_key_.view(); }

  // Every run of every daemon has its own, so that a counter can serve as the nonce.
  SecretBytes derive_gqp4_key(uint64_t sender) const;

  // 64 hexadecimal digits that tell this secret from others, and that are no key of any frame.
  std::string fingerprint() const;

 private:
  SecretBytes expand_peer_key(std::string info) const;

  SecretBytes bytes_;
  SecretBytes pseudorandom_key_;
  SecretBytes gqp2_key_;
  SecretBytes gqp3_key_;
};

}  // namespace glanth
