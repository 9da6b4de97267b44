// Cryptographic hashes and what is built on them. Every result is raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glanth {

enum class Hash : uint8_t { Md5, Sha1, Sha256, Sha512 };

std::string digest(Hash hash, std::string_view bytes);

inline std::string sha256(std::string_view bytes) {
  return digest(Hash::Sha256, bytes);
}

std::string hmac(Hash hash, std::string_view key, std::string_view bytes);

// Slow by design: call it on the blocking pool, with at least one and a bounded number of iterations.
std::string pbkdf2(Hash hash, std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t size);

// Takes the same time wherever the two differ.
bool equals_in_constant_time(std::string_view left, std::string_view right);

}  // namespace glanth
