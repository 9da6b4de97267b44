#include "check/ldap/messages.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "check/ldap/ber.h"

namespace glanth::ldap {
namespace {

constexpr uint8_t kBindRequest = 0x60;
constexpr uint8_t kUnbindRequest = 0x42;
constexpr uint8_t kExtendedRequest = 0x77;
constexpr uint8_t kSimpleAuthentication = 0x80;
constexpr uint8_t kRequestName = 0x80;
constexpr uint8_t kVersion = 3;
constexpr std::string_view kStartTlsOid = "1.3.6.1.4.1.1466.20037";
constexpr size_t kMaxFrameSize = 65536;

struct ResultName {
  int64_t code;
  std::string_view name;
};

// RFC 4511, section 4.1.9.
constexpr auto kResultNames = std::to_array<ResultName>({
    {0, "success"},
    {1, "operationsError"},
    {2, "protocolError"},
    {3, "timeLimitExceeded"},
    {4, "sizeLimitExceeded"},
    {5, "compareFalse"},
    {6, "compareTrue"},
    {7, "authMethodNotSupported"},
    {8, "strongerAuthRequired"},
    {10, "referral"},
    {11, "adminLimitExceeded"},
    {12, "unavailableCriticalExtension"},
    {13, "confidentialityRequired"},
    {14, "saslBindInProgress"},
    {16, "noSuchAttribute"},
    {17, "undefinedAttributeType"},
    {18, "inappropriateMatching"},
    {19, "constraintViolation"},
    {20, "attributeOrValueExists"},
    {21, "invalidAttributeSyntax"},
    {32, "noSuchObject"},
    {33, "aliasProblem"},
    {34, "invalidDNSyntax"},
    {36, "aliasDereferencingProblem"},
    {48, "inappropriateAuthentication"},
    {49, "invalidCredentials"},
    {50, "insufficientAccessRights"},
    {51, "busy"},
    {52, "unavailable"},
    {53, "unwillingToPerform"},
    {54, "loopDetect"},
    {64, "namingViolation"},
    {65, "objectClassViolation"},
    {66, "notAllowedOnNonLeaf"},
    {67, "notAllowedOnRDN"},
    {68, "entryAlreadyExists"},
    {69, "objectClassModsProhibited"},
    {71, "affectsMultipleDSAs"},
    {80, "other"},
});

std::string small_integer(uint8_t number) {
  return ber_tlv(kInteger, byte_view(&number, 1));
}

std::string ldap_message(uint8_t id, uint8_t operation, std::string_view content) {
  return ber_tlv(kSequence, small_integer(id) + ber_tlv(operation, content));
}

}  // namespace

std::string ldap_bind_request(uint8_t id, std::string_view name, std::string_view password) {
  return ldap_message(
      id, kBindRequest,
      small_integer(kVersion) + ber_tlv(kOctetString, name) + ber_tlv(kSimpleAuthentication, password));
}

std::string ldap_unbind_request(uint8_t id) {
  return ldap_message(id, kUnbindRequest, "");
}

std::string ldap_starttls_request() {
  return ldap_message(kFirstId, kExtendedRequest, ber_tlv(kRequestName, kStartTlsOid));
}

Result<size_t> ldap_frame_length(std::string_view received) {
  ByteReader reader(received);
  const uint8_t tag = reader.u8();
  if (reader.ok() && tag != kSequence) return fail("not an LDAP message (tag 0x{:02x})", tag);
  TRY_ASSIGN(const size_t length, ber_length(reader));
  if (!reader.ok()) return received.size() + 1;
  const size_t size = received.size() - reader.rest().size() + length;
  if (size > kMaxFrameSize) return fail("response longer than {} bytes", kMaxFrameSize);
  return size;
}

Result<LdapResult> ldap_read_result(std::string_view frame) {
  LdapResult result{};
  ByteReader reader(frame);
  TRY_ASSIGN(const std::string_view envelope, ber_expect_tag(reader, kSequence, "an LDAP message"));
  reader = ByteReader(envelope);
  TRY_ASSIGN(result.message_id, ber_integer(reader, kInteger, "messageID"));
  TRY_ASSIGN(const Element operation, ber_read_tlv(reader));
  if ((operation.tag & kConstructedBit) == 0) {
    return fail("unexpected operation (tag 0x{:02x})", operation.tag);
  }
  result.operation = operation.tag;

  reader = ByteReader(operation.content);
  TRY_ASSIGN(result.code, ber_integer(reader, kEnumerated, "resultCode"));
  TRY(ber_expect_tag(reader, kOctetString, "a matchedDN"));
  TRY_ASSIGN(const std::string_view text, ber_expect_tag(reader, kOctetString, "a diagnosticMessage"));
  result.diagnostic = utf8_lossy(text.substr(0, text.find_last_not_of('\0') + 1));
  return result;
}

std::string ldap_result_name(const LdapResult& result) {
  std::string text = std::to_string(result.code);
  const auto* known = std::ranges::find(kResultNames, result.code, &ResultName::code);
  if (known != kResultNames.end()) text += fmt::format(" {}", known->name);
  return result.diagnostic.empty() ? text : fmt::format("{}: {}", text, result.diagnostic);
}

}  // namespace glanth::ldap
