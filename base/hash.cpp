#include "base/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium/crypto_hash_sha256.h>

#include <stdexcept>
#include <utility>

#include "base/bytes.h"

namespace glanth {
namespace {

const EVP_MD* algorithm(Hash hash) {
  switch (hash) {
    case Hash::Md5: return EVP_md5();
    case Hash::Sha1: return EVP_sha1();
    case Hash::Sha256: return EVP_sha256();
    case Hash::Sha512: return EVP_sha512();
  }
  std::unreachable();
}

// These calls fail only without memory, or where the system's policy bans the algorithm.
void require(bool succeeded) {
  if (!succeeded) throw std::runtime_error("the cryptographic library failed to compute a hash");
}

}  // namespace

std::string digest(Hash hash, std::string_view bytes) {
  // The daemon hashes its configuration files at every start. Through OpenSSL, that first use would load
  // its configuration and providers, and leave some 2 MiB of it in memory in a daemon that needs no TLS.
  if (hash == Hash::Sha256) {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(unsigned_buffer(out), unsigned_data(bytes), bytes.size());
    return out;
  }
  std::string out(EVP_MD_size(algorithm(hash)), '\0');
  require(EVP_Digest(bytes.data(), bytes.size(), unsigned_buffer(out), nullptr, algorithm(hash), nullptr) ==
          1);
  return out;
}

std::string hmac(Hash hash, std::string_view key, std::string_view bytes) {
  std::string out(EVP_MD_size(algorithm(hash)), '\0');
  require(HMAC(algorithm(hash), key.empty() ? "" : key.data(), static_cast<int>(key.size()),
               unsigned_data(bytes), bytes.size(), unsigned_buffer(out), nullptr) != nullptr);
  return out;
}

std::string pbkdf2(Hash hash, std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t size) {
  std::string out(size, '\0');
  require(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), unsigned_data(salt),
                            static_cast<int>(salt.size()), static_cast<int>(iterations), algorithm(hash),
                            static_cast<int>(size), unsigned_buffer(out)) == 1);
  return out;
}

bool equals_in_constant_time(std::string_view left, std::string_view right) {
  return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace glanth
