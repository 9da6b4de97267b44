/*
 * Encodes the health request and judges the reply, with just as much of the protobuf format as the
 * two messages need. A reply is checked from the outside in: HTTP status, content type, gRPC
 * status, message frame, and last the health status in the message. The first layer that is wrong
 * gives the failure, so the later ones may rely on the earlier. Text from the server is made valid
 * UTF-8 before it is kept.
 */
#include "check/grpc/health.h"

#include <array>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/encoding.h"
#include "base/utf8.h"

namespace glanth::grpc {
namespace {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

constexpr int kWireTypeBits = 3;
constexpr uint64_t kFirstField = 1;
constexpr int kBitsPerVarintByte = 7;
constexpr uint8_t kMoreFollows = 1 << kBitsPerVarintByte;
constexpr size_t kMaxMessageSize = 65536;
constexpr uint16_t kHttpOk = 200;
constexpr uint64_t kServing = 1;

// Indexed by the number of the health status, so the order is fixed by the protocol.
constexpr auto kHealthNames =
    std::to_array<std::string_view>({"UNKNOWN", "SERVING", "NOT_SERVING", "SERVICE_UNKNOWN"});

// Indexed by the gRPC status code, 0 to 16.
constexpr auto kStatusNames = std::to_array<std::string_view>(
    {"OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND", "ALREADY_EXISTS",
     "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
     "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"});

// Seven bits to a byte, lowest first, with the top bit set on all but the last. 300 is written as
// AC 02: 300 & 7F is 2C, plus 80, then 300 >> 7 is 2.
void write_varint(ByteWriter& writer, uint64_t number) {
  for (; number >= kMoreFollows; number >>= kBitsPerVarintByte) writer.u8(number | kMoreFollows);
  writer.u8(number);
}

// Gives nullopt if the input ends inside a number or if ten bytes all have the top bit set; the
// shift then reaches 70 and the loop stops.
std::optional<uint64_t> read_varint(ByteReader& reader) {
  uint64_t number = 0;
  for (int shift = 0; shift < 64 && !reader.at_end(); shift += kBitsPerVarintByte) {
    const uint64_t byte = reader.u8();
    number |= (byte & ~uint64_t{kMoreFollows}) << shift;
    if (byte < kMoreFollows) return number;
  }
  return std::nullopt;
}

// Passes over one value, and gives the number of one that is a varint or the length of one that is delimited.
std::optional<uint64_t> read_value(ByteReader& reader, WireType type) {
  switch (type) {
    case WireType::Varint: return read_varint(reader);
    case WireType::Fixed64: return reader.u64();
    case WireType::Fixed32: return reader.u32();
    case WireType::Delimited: {
      const auto length = read_varint(reader);
      // A length that could not be read skips nothing and is returned as nullopt. One that runs
      // past the end is caught by the caller through `reader.ok()`.
      reader.skip(length.value_or(0));
      return length;
    }
  }
  return std::nullopt;
}

// Unknown fields are passed over, and the last value of field 1 wins. An empty message gives 0,
// since protobuf leaves out a field that has its default value.
std::optional<uint64_t> decode_health_status(std::string_view message) {
  uint64_t status = 0;
  for (ByteReader reader(message); !reader.at_end();) {
    const auto key = read_varint(reader);
    if (!key) return std::nullopt;
    // Key 08 splits into type 0 (varint) and field 1. A type that the enum lacks, such as 3, falls
    // out of the switch in `read_value` and makes the message malformed.
    const auto type = static_cast<WireType>(*key % (1 << kWireTypeBits));
    const auto value = read_value(reader, type);
    if (!value || !reader.ok()) return std::nullopt;
    if (type == WireType::Varint && *key >> kWireTypeBits == kFirstField) status = *value;
  }
  return status;
}

// A '%' without two hex digits after it is kept as it stands: "50%" stays, and "a%20b" gives "a
// b". UTF-8 is checked only on the whole result, since one character may be spread over several
// escapes.
std::string percent_decoded(std::string_view text) {
  std::string bytes;
  while (!text.empty()) {
    const auto escaped =
        text.starts_with('%') && text.size() >= 3 ? from_hex(text.substr(1, 2)) : std::nullopt;
    bytes += escaped ? escaped->front() : text.front();
    text.remove_prefix(escaped ? 3 : 1);
  }
  return utf8_lossy(bytes);
}

std::unexpected<CheckError> call_failure(const std::string& status, std::string_view encoded_message) {
  // A status that is no number gets an index past the table, and so the name UNKNOWN_CODE.
  const size_t code = parse_signed_integer<size_t>(status).value_or(kStatusNames.size());
  const std::string_view name = code < kStatusNames.size() ? kStatusNames[code] : "UNKNOWN_CODE";
  if (encoded_message.empty()) return fail_down("grpc: {} {}", status, name);
  return fail_down("grpc: {} {}: {}", status, name, percent_decoded(encoded_message));
}

// The frame is one byte for compression, four for the size, then the message. Reads past the end
// are not tested one by one; `reader.ok()` covers them at the end. Bytes after the first message
// are ignored.
CheckResult<> judge_body(std::string_view body) {
  if (body.empty()) return fail_down("query: no message");
  ByteReader reader(body);
  if (reader.u8() != 0) return fail_down("query: compressed message");
  const size_t size = reader.u32();
  if (size > kMaxMessageSize) return fail_down("query: reply too large");
  const auto health = decode_health_status(reader.bytes(size));
  if (!reader.ok() || !health) return fail_down("query: malformed message");
  if (*health == kServing) return {};
  if (*health < kHealthNames.size()) return fail_down("status: {}", kHealthNames[*health]);
  return fail_down("status: {}", *health);
}

}  // namespace

void ReplyFields::add(std::string_view name, std::string_view value) {
  if (name == "content-type" && !content_type) content_type = utf8_lossy(value);
  if (name == "grpc-status" && !grpc_status) grpc_status = utf8_lossy(value);
  if (name == "grpc-message" && !grpc_message) grpc_message = utf8_lossy(value);
}

// An empty service leaves the message empty, so the body is five zero bytes. For "abc" the message
// is 0A 03 61 62 63, and the prefix before it is 00 00 00 00 05.
std::string grpc_request_body(std::string_view service) {
  std::string message;
  if (!service.empty()) {
    ByteWriter writer(message);
    writer.u8(kFirstField << kWireTypeBits | std::to_underlying(WireType::Delimited));
    write_varint(writer, service.size());
    writer.bytes(service);
  }
  std::string body;
  ByteWriter(body).u8(0).u32(message.size()).bytes(message);
  return body;
}

CheckResult<> grpc_check_response(const GrpcReply& reply) {
  if (reply.status != kHttpOk) return fail_down("query: HTTP status {}", reply.status);
  const std::string content_type = reply.headers.content_type.value_or("");
  if (!content_type.starts_with("application/grpc")) {
    return fail_down("query: not a gRPC response (content-type {})", content_type);
  }
  // A call that fails at once may have a single block of fields.
  const ReplyFields& fields = reply.trailers.grpc_status ? reply.trailers : reply.headers;
  if (!fields.grpc_status) return fail_down("query: no grpc-status");
  if (fields.grpc_status != "0") return call_failure(*fields.grpc_status, fields.grpc_message.value_or(""));
  return judge_body(reply.body);
}

}  // namespace glanth::grpc
