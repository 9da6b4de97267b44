#include "base/encoding.h"

#include <openssl/evp.h>

#include "base/ascii.h"
#include "base/bytes.h"

namespace glanth {

std::string to_hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    text += kDigits[byte >> 4 & 0xF];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (; !text.empty(); text.remove_prefix(2)) {
    const auto byte = parse_integer<uint8_t>(text.substr(0, 2), 16);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

namespace {

using glanth::unsigned_buffer;

uint8_t* unsigned_buffer(SecretBytes& bytes) {
  return reinterpret_cast<uint8_t*>(bytes.data());
}

template <typename Bytes>
Bytes base64_into(std::string_view bytes) {
  Bytes text;
  text.resize((bytes.size() + 2) / 3 * 4 + 1);
  text.resize(EVP_EncodeBlock(unsigned_buffer(text), unsigned_data(bytes), static_cast<int>(bytes.size())));
  return text;
}

// The canonical form is checked against an encoding in the same kind of storage, so that a secret's
// base64 leaves no copy either.
template <typename Bytes>
std::optional<Bytes> decode_base64(std::string_view text) {
  Bytes bytes;
  bytes.resize(text.size());
  const int size =
      EVP_DecodeBlock(unsigned_buffer(bytes), unsigned_data(text), static_cast<int>(text.size()));
  const int padding = int{text.ends_with('=')} + int{text.ends_with("==")};
  if (size < padding) return std::nullopt;
  bytes.resize(size - padding);
  if (view_of(base64_into<Bytes>(view_of(bytes))) != text) return std::nullopt;
  return bytes;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  return base64_into<std::string>(bytes);
}

std::optional<std::string> from_base64(std::string_view text) {
  return decode_base64<std::string>(text);
}

std::optional<SecretBytes> secret_from_base64(std::string_view text) {
  return decode_base64<SecretBytes>(text);
}

}  // namespace glanth
