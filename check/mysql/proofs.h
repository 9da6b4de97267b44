// What each login method sends to prove that it knows the password.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace glanth::mysql {

// Both are empty for an empty password.
std::string native_password_proof(std::string_view password, std::string_view nonce);
std::string caching_sha2_proof(std::string_view password, std::string_view nonce);

// The password for a server that has not cached it, under the server's RSA key.
Result<std::string> encrypt_password(std::string_view password, std::string_view nonce,
                                     std::string_view key_pem);

// MariaDB's parsec: a signature by a key derived from the password. Slow by design.
Result<std::string> parsec_proof(std::string_view password, std::string_view nonce,
                                 std::string_view ext_salt);

}  // namespace glanth::mysql
