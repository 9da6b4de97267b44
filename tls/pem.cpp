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
std::vector<std::string> sections(std::string_view text, std::initializer_list<std::string_view> labels) {
  std::vector<std::string> found;
  std::optional<std::string> end_line;
  std::string body;
  for (const std::string_view raw_line : split(text, '\n')) {
    const std::string_view line = trim(raw_line);
    if (line.starts_with("-----BEGIN ")) {
      const auto* label = std::ranges::find_if(
          labels, [&](auto name) { return line == fmt::format("-----BEGIN {}-----", name); });
      end_line =
          label == labels.end() ? std::nullopt : std::optional(fmt::format("-----END {}-----", *label));
      body.clear();
    } else if (line == end_line) {
      if (auto der = from_base64(body)) found.push_back(*std::move(der));
      end_line.reset();
    } else if (end_line) {
      body += line;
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

// The length of the next element's content, after its header (X.690, section 8.1), if it has this tag.
std::optional<long> enter(const uint8_t*& at, const uint8_t* end, int tag, int tag_class = V_ASN1_UNIVERSAL) {
  long length = 0;
  int found_tag = 0;
  int found_class = 0;
  const uint8_t* header = at;
  const int kind = ASN1_get_object(&at, &length, &found_tag, &found_class, end - at);
  if ((kind & 0x80) != 0 || kind == (V_ASN1_CONSTRUCTED | 1) || found_tag != tag ||
      found_class != tag_class) {
    at = header;
    return std::nullopt;
  }
  return length;
}

bool skip(const uint8_t*& at, const uint8_t* end, int tag, int tag_class = V_ASN1_UNIVERSAL) {
  const auto length = enter(at, end, tag, tag_class);
  if (length) at += *length;
  return length.has_value();
}

}  // namespace

Result<std::vector<std::string>> pem_certificates(std::string_view text) {
  auto certificates = sections(text, {"CERTIFICATE"});
  if (certificates.empty()) return fail("no certificate found");
  return certificates;
}

Result<std::string> pem_private_key(std::string_view text) {
  auto keys = sections(text, {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"});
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

// RFC 5280, section 4.1: the subject follows an optional version, the serial number, the signature's
// algorithm, the issuer and the validity.
Name parse_certificate_subject(std::string_view der) {
  const uint8_t* at = unsigned_data(der);
  const uint8_t* end = at + der.size();
  if (!enter(at, end, V_ASN1_SEQUENCE) || !enter(at, end, V_ASN1_SEQUENCE)) return nullptr;
  skip(at, end, 0, V_ASN1_CONTEXT_SPECIFIC);
  if (!skip(at, end, V_ASN1_INTEGER) || !skip(at, end, V_ASN1_SEQUENCE) || !skip(at, end, V_ASN1_SEQUENCE) ||
      !skip(at, end, V_ASN1_SEQUENCE)) {
    return nullptr;
  }
  const uint8_t* subject = at;
  if (!skip(at, end, V_ASN1_SEQUENCE)) return nullptr;
  return parse_der<Name>(d2i_X509_NAME,
                         std::string_view(reinterpret_cast<const char*>(subject), at - subject));
}

}  // namespace glanth
