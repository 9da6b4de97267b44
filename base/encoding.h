// Bytes as text: hexadecimal and base64 (RFC 4648).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret_bytes.h"

namespace glanth {

// Lower case.
std::string to_hex(std::string_view bytes);

// Either case.
std::optional<std::string> from_hex(std::string_view text);

std::string to_base64(std::string_view bytes);

// Takes the canonical form only: padded, without white space or stray bits.
std::optional<std::string> from_base64(std::string_view text);
// The same for the encoding of a secret: no buffer of its bytes is left unwiped.
std::optional<SecretBytes> secret_from_base64(std::string_view text);

}  // namespace glanth
