#include "check/mongodb/op_msg.h"

#include "base/bytes.h"
#include "base/saturating.h"

namespace glanth {
namespace {

constexpr uint32_t kOpMsg = 2013;
constexpr uint32_t kNotAResponse = 0;
constexpr uint32_t kNoFlags = 0;
constexpr uint32_t kChecksumPresent = 1;
constexpr uint8_t kBodySection = 0;
constexpr int32_t kBodyOffset = 21;
constexpr size_t kChecksumSize = 4;

std::unexpected<CheckError> fail_malformed() {
  return fail_down("query: malformed reply");
}

}  // namespace

std::string op_msg_request(uint32_t request_id, std::string_view command) {
  std::string message;
  ByteWriter writer(message, std::endian::little);
  writer.u32(kBodyOffset + command.size()).u32(request_id).u32(kNotAResponse).u32(kOpMsg);
  writer.u32(kNoFlags).u8(kBodySection).bytes(command);
  return message;
}

CheckResult<size_t> op_msg_size(std::string_view buffered) {
  ByteReader reader(buffered, std::endian::little);
  const auto size = static_cast<int32_t>(reader.u32());
  if (!reader.ok()) return sizeof(size);
  if (size < kBodyOffset) return fail_malformed();
  return size;
}

CheckResult<Document> op_msg_parse_reply(std::string_view message, uint32_t request_id) {
  ByteReader reader(message, std::endian::little);
  reader.skip(2 * sizeof(uint32_t));  // messageLength, requestID
  const uint32_t response_to = reader.u32();
  const uint32_t op_code = reader.u32();
  const size_t trailer_size = reader.u32() & kChecksumPresent ? kChecksumSize : 0;
  const uint8_t section = reader.u8();
  if (response_to != request_id || op_code != kOpMsg || section != kBodySection) return fail_malformed();

  auto reply = bson_read(reader.bytes(saturating_sub(reader.rest().size(), trailer_size)));
  if (!reply) return fail_malformed();
  return *std::move(reply);
}

}  // namespace glanth
