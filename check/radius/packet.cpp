/*
 * Builds the request of a RADIUS check and decides whether the answer counts as up. The request is
 * signed with the secret, and carries a user name and a hidden password when there are
 * credentials. A response is parsed, then its authenticator and any Message-Authenticator are
 * checked against the secret, and only then is its code judged. Those checks need the
 * authenticator that was sent, so the same `RadiusRequest` must serve for building the request and
 * for checking the answer.
 */
#include "check/radius/packet.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/hash.h"
#include "base/utf8.h"

namespace glanth {
namespace {

// A code read from a datagram may have no name here. It is kept as a bare number, which
// `judge_code` can still report.
enum class Code : uint8_t {
  AccessRequest = 1,
  AccessAccept = 2,
  AccessReject = 3,
  AccountingResponse = 5,
  AccessChallenge = 11,
  StatusServer = 12,
};

enum class Type : uint8_t {
  UserName = 1,
  UserPassword = 2,
  ReplyMessage = 18,
  NasIdentifier = 32,
  MessageAuthenticator = 80,
};

constexpr size_t kLengthOffset = 2;
constexpr size_t kAuthenticatorOffset = 4;
constexpr size_t kHeaderSize = kAuthenticatorOffset + kRadiusAuthenticatorSize;
constexpr size_t kAttributeHeaderSize = 2;
constexpr size_t kMd5Size = 16;

// The value is a view into the datagram. The offset finds the same bytes in a copy of it, where
// they can be blanked.
struct Attribute {
  Type type;
  size_t offset;  // Of the value, in the packet.
  std::string_view value;
};

// Borrows from the bytes given to `parse_packet`, which must outlive it.
struct Packet {
  Code code;
  std::string_view authenticator;
  std::vector<Attribute> attributes;
};

// The size byte counts the two header bytes as well, so a value has room for at most 253 bytes
// (253 + 2 = 255).
void write_attribute(ByteWriter& writer, Type type, std::string_view value) {
  writer.u8(std::to_underlying(type)).u8(kAttributeHeaderSize + value.size()).bytes(value);
}

// RFC 2865, section 5.2.
std::string hide_password(std::string_view password, std::string_view secret,
                          std::string_view authenticator) {
  std::string hidden;
  std::string block(authenticator);
  // Each block's mask is the MD5 of the secret and the block before it, as hidden; the first uses
  // the authenticator instead. The transform stops at the end of the password, so the rest of the
  // last block stays plain digest, which equals a password padded with zeros. A password of 20
  // bytes gives 32: in the second block 4 bytes are combined and 12 are left.
  for (size_t offset = 0; offset < password.size(); offset += kMd5Size) {
    block = digest(Hash::Md5, std::string(secret).append(block));
    std::ranges::transform(password.substr(offset, kMd5Size), block, block.begin(), std::bit_xor<char>());
    hidden += block;
  }
  return hidden;
}

// The Length field must be the datagram's size: not even padding may follow.
std::optional<Packet> parse_packet(std::string_view bytes) {
  ByteReader reader(bytes);
  Packet packet{.code = Code{reader.u8()}};
  reader.skip(1);
  if (reader.u16() != bytes.size()) return std::nullopt;
  packet.authenticator = reader.bytes(kRadiusAuthenticatorSize);
  while (!reader.at_end()) {
    const Type type{reader.u8()};
    const size_t size = reader.u8();
    // The size includes its own header, so 0 or 1 is malformed and would wrap around in the
    // subtraction below. A size of 2 is an empty value.
    if (size < kAttributeHeaderSize) return std::nullopt;
    // Must be taken before the value is read, while the rest still begins at the value.
    const size_t offset = bytes.size() - reader.rest().size();
    packet.attributes.push_back({type, offset, reader.bytes(size - kAttributeHeaderSize)});
  }
  // The reads above are not checked one by one, so a packet counts as parsed only after this test.
  if (!reader.ok()) return std::nullopt;
  return packet;
}

// RFC 3579, section 3.2.
bool message_authenticator_matches(const Attribute& attribute, std::string signed_bytes,
                                   std::string_view secret) {
  // The sender computed the HMAC while this field was still zero. The zeros keep the length, so no
  // other byte moves.
  signed_bytes.replace(attribute.offset, attribute.value.size(), attribute.value.size(), '\0');
  return equals_in_constant_time(attribute.value, hmac(Hash::Md5, secret, signed_bytes));
}

// Joins every Reply-Message of the packet with spaces, as in "auth: Access-Reject: try later".
// Without one, the word stands alone.
std::unexpected<CheckError> radius_reply_text(const Packet& packet, std::string_view word) {
  std::vector<std::string> messages;
  for (const Attribute& attribute : packet.attributes) {
    if (attribute.type == Type::ReplyMessage) messages.push_back(utf8_lossy(attribute.value));
  }
  if (messages.empty()) return fail_down("auth: {}", word);
  return fail_down("auth: {}: {}", word, join(messages, " "));
}

CheckResult<> judge_code(const Packet& packet, const RadiusOptions& options) {
  if (options.application == RadiusApplication::Acct) {
    if (packet.code == Code::AccountingResponse) return {};
  } else {
    if (packet.code == Code::AccessAccept) return {};
    // Must come before the next line, which turns every remaining reject into a failure. A
    // challenge is down whatever this option says.
    if (packet.code == Code::AccessReject && options.reject_is_up) return {};
    if (packet.code == Code::AccessReject) return radius_reply_text(packet, "Access-Reject");
    if (packet.code == Code::AccessChallenge) return radius_reply_text(packet, "Access-Challenge");
  }
  return fail_down("query: unexpected response code {}", std::to_underlying(packet.code));
}

}  // namespace

std::string radius_request(const RadiusRequest& request, std::string_view secret) {
  std::string packet;
  ByteWriter writer(packet);
  const Code code = request.credentials ? Code::AccessRequest : Code::StatusServer;
  writer.u8(std::to_underlying(code)).u8(request.identifier).u16(0).bytes(request.authenticator);
  // Written first, so that its value has a fixed place, at 20 + 2 = 22, where the HMAC goes at the
  // end.
  write_attribute(writer, Type::MessageAuthenticator, std::string(kMd5Size, '\0'));
  if (const auto& credentials = request.credentials) {
    write_attribute(writer, Type::UserName, credentials->user);
    write_attribute(writer, Type::UserPassword,
                    hide_password(credentials->password, secret, request.authenticator));
  }
  write_attribute(writer, Type::NasIdentifier, request.nas_identifier);
  // The HMAC covers the Length field too, so the length must be patched before the HMAC is
  // computed, and nothing may be appended after that.
  writer.patch(kLengthOffset, packet.size(), 2);
  packet.replace(kHeaderSize + kAttributeHeaderSize, kMd5Size, hmac(Hash::Md5, secret, packet));
  return packet;
}

bool is_radius_response(std::string_view datagram, const RadiusRequest& request) {
  // The size test comes first because it makes reading the identifier at index 1 valid.
  return datagram.size() >= kHeaderSize && static_cast<uint8_t>(datagram[1]) == request.identifier;
}

CheckResult<> radius_check_response(std::string_view response, const RadiusRequest& request,
                                    std::string_view secret, const RadiusOptions& options) {
  const auto packet = parse_packet(response);
  if (!packet) return fail_down("query: malformed response");

  // Both authenticators are computed with the request's in place of the response's own.
  std::string signed_bytes(response);
  // Changes only the copy. `packet->authenticator` still views the response itself, and so keeps
  // the value that the server sent.
  signed_bytes.replace(kAuthenticatorOffset, kRadiusAuthenticatorSize, request.authenticator);
  if (!equals_in_constant_time(packet->authenticator,
                               digest(Hash::Md5, signed_bytes + std::string(secret)))) {
    return fail_down("auth: response authenticator does not match (wrong secret?)");
  }

  // Without the option a response may lack this attribute, but one that is there must match in
  // either case.
  const auto attribute = std::ranges::find(packet->attributes, Type::MessageAuthenticator, &Attribute::type);
  if (attribute == packet->attributes.end()) {
    if (options.require_message_authenticator) {
      return fail_down("auth: response has no Message-Authenticator");
    }
  } else if (!message_authenticator_matches(*attribute, std::move(signed_bytes), secret)) {
    return fail_down("auth: Message-Authenticator does not match");
  }
  return judge_code(*packet, options);
}

}  // namespace glanth
