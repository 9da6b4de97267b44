// The ciphers of the encrypted frames, behind one interface. All take a key of 32 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glanth {

// Prepares the ChaCha20 ciphers, once for the process, before the first frame is sealed or opened. Any
// thread.
Result<> init_aead();

inline constexpr size_t kAeadTagSize = 16;

struct Aead {
  enum class Cipher : uint8_t {
    ChaCha20Poly1305,   // With a nonce of 12 bytes (RFC 8439).
    XChaCha20Poly1305,  // With one of 24 bytes.
    Aes256Gcm,          // With one of 12 bytes.
  };

  // The ciphertext, followed by its tag.
  std::string seal(std::string_view plaintext) const;

  // `sealed` must be at least as long as a tag.
  std::optional<std::string> open(std::string_view sealed) const;

  Cipher cipher;
  std::string_view key;
  std::string_view nonce;
  std::string_view additional_data;
};

}  // namespace glanth
