/*
 * Encodes Diameter requests and decodes the messages that come back. A request is built from AVPs
 * that are already encoded and padded. For input, `diameter_check_header` gives the size to read,
 * and `diameter_decode` then relies on that header check and walks the AVPs to the end of the
 * message.
 */
#include "check/diameter/message.h"

#include <utility>

#include "base/bytes.h"

namespace glanth {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kRequestFlag = 0x80;
constexpr uint8_t kVendorFlag = 0x80;
constexpr uint32_t kBaseApplicationId = 0;

constexpr size_t kVersionAndLengthSize = 4;
constexpr size_t kHeaderSize = 20;
constexpr size_t kAvpHeaderSize = 8;
constexpr size_t kVendorAvpHeaderSize = 12;
constexpr size_t kAlignment = 4;

// The outer remainder turns 4 into 0 for sizes already aligned: 13 gives 3, 16 gives 0.
size_t padding_after(size_t size) {
  return (kAlignment - size % kAlignment) % kAlignment;
}

CheckResult<std::vector<DiameterAvp>> diameter_walk_avps(ByteReader& reader) {
  std::vector<DiameterAvp> avps;
  while (!reader.at_end()) {
    DiameterAvp& avp = avps.emplace_back(AvpCode{reader.u32()});
    const uint8_t flags = reader.u8();
    // The length counts the AVP's header and value but not the padding. A length of 13 without a
    // vendor means 5 bytes of value, then 3 of padding.
    const size_t size = reader.u24();
    if (flags & kVendorFlag) avp.vendor_id = reader.u32();

    const size_t header_size = avp.vendor_id ? kVendorAvpHeaderSize : kAvpHeaderSize;
    // A length below the header size would wrap around in the subtraction, so the value is left
    // unread and the AVP is refused below.
    if (size >= header_size) avp.value = reader.bytes(size - header_size);
    reader.skip(padding_after(size));
    if (size < header_size || !reader.ok()) return fail_down("query: invalid AVP length");
  }
  return avps;
}

}  // namespace

std::string diameter_avp(AvpCode code, std::string_view data, AvpFlags flags) {
  std::string avp;
  ByteWriter writer(avp);
  // No vendor id is written, so the flags must not include the vendor bit. For a 4-byte number the
  // length is 12.
  writer.u32(std::to_underlying(code)).u8(std::to_underlying(flags)).u24(kAvpHeaderSize + data.size());
  writer.bytes(data).zeros(padding_after(data.size()));
  return avp;
}

std::string diameter_avp(AvpCode code, uint32_t number) {
  std::string data;
  ByteWriter(data).u32(number);
  return diameter_avp(code, data);
}

std::string diameter_encode(const DiameterRequest& request) {
  std::string message;
  ByteWriter writer(message);
  // The length field has 24 bits, so header and AVPs together must not exceed
  // `kMaxDiameterMessageSize`.
  writer.u8(kVersion).u24(kHeaderSize + request.avps.size());
  writer.u8(kRequestFlag).u24(std::to_underlying(request.command)).u32(kBaseApplicationId);
  writer.u32(request.ids.hop_by_hop).u32(request.ids.end_to_end).bytes(request.avps);
  return message;
}

CheckResult<size_t> diameter_check_header(std::string_view buffered) {
  ByteReader reader(buffered);
  const uint8_t version = reader.u8();
  const size_t size = reader.u24();
  // With fewer than four bytes the values just read mean nothing, so this test comes before the
  // others.
  if (!reader.ok()) return kVersionAndLengthSize;
  if (version != kVersion) return fail_down("query: unsupported Diameter version {}", version);
  if (size < kHeaderSize) return fail_down("query: message length {} below {}", size, kHeaderSize);
  return size;
}

CheckResult<DiameterMessage> diameter_decode(std::string_view bytes) {
  // The 20-byte header and every padded AVP are multiples of four, so a whole message must be one
  // too.
  if (bytes.size() % kAlignment != 0) return fail_down("query: message length does not match its AVPs");
  ByteReader reader(bytes);
  DiameterMessage message;
  reader.skip(kVersionAndLengthSize);
  message.is_request = (reader.u8() & kRequestFlag) != 0;
  message.command = DiameterCommand{reader.u24()};
  reader.skip(sizeof(kBaseApplicationId));
  message.hop_by_hop = reader.u32();
  // Answers are matched by the hop-by-hop id, so the end-to-end id is passed over.
  reader.skip(sizeof(DiameterIds::end_to_end));
  TRY_ASSIGN(message.avps, diameter_walk_avps(reader));
  return message;
}

}  // namespace glanth
