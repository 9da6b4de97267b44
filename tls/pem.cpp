#include "tls/pem.h"

#include <openssl/err.h>

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/encoding.h"
#include "base/utf8.h"

namespace glanth {
namespace {

// Sections with another label are passed over, and so are those that are not plain base64: a damaged one, or
// an encrypted key with its headers. OpenSSL's reader would stop at the first, and prompt for the second.
// `Bytes` holds the base64 and what it decodes to: SecretBytes for a key.
template <typename Bytes, auto Decode>
std::vector<Bytes> sections(std::string_view text, std::initializer_list<std::string_view> labels) {
  std::vector<Bytes> found;
  std::optional<std::string> end_line;
  Bytes body;
  body.reserve(text.size());
  for (const std::string_view raw_line : split(text, '\n')) {
    const std::string_view line = trim(raw_line);
    if (line.starts_with("-----BEGIN ")) {
      const auto* label = std::ranges::find_if(
          labels, [&](auto name) { return line == fmt::format("-----BEGIN {}-----", name); });
      end_line =
          label == labels.end() ? std::nullopt : std::optional(fmt::format("-----END {}-----", *label));
      body.resize(0);
    } else if (line == end_line) {
      if (auto der = Decode(view_of(body))) found.push_back(*std::move(der));
      end_line.reset();
    } else if (end_line) {
      body.append(line);
    }
  }
  return found;
}

template <typename Handle>
Handle parse_der(auto decode, std::string_view der) {
  const uint8_t* cursor = unsigned_data(der);
  Handle parsed(decode(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  return parsed;
}

}  // namespace

Result<std::vector<std::string>> pem_certificates(std::string_view text) {
  auto certificates = sections<std::string, from_base64>(text, {"CERTIFICATE"});
  if (certificates.empty()) return fail("no certificate found");
  return certificates;
}

Result<SecretBytes> pem_private_key(std::string_view text) {
  auto keys =
      sections<SecretBytes, secret_from_base64>(text, {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"});
  if (keys.empty()) return fail("no private key found");
  return std::move(keys.front());
}

void free_certificates(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}

Certificate parse_certificate(std::string_view der) {
  return parse_der<Certificate>(d2i_X509, der);
}

PrivateKey parse_private_key(std::string_view der) {
  return parse_der<PrivateKey>(d2i_AutoPrivateKey, der);
}

}  // namespace glanth
