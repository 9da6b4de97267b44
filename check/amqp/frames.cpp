/*
 * Builds and takes apart the Connection frames with which a client logs in to an AMQP 0-9-1 broker
 * and leaves it. The outgoing side encodes arguments and hands them to one helper, which adds the
 * ids, the header and the end byte. On the incoming side, `amqp_frame_size` measures the buffered
 * bytes, `amqp_parse_frame` opens the whole frame, and its arguments go to the parser for that
 * method. No state is kept between calls, so the order of the handshake rests with the caller.
 */
#include "check/amqp/frames.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "base/version.h"

namespace glanth {
namespace {

constexpr uint8_t kMethodFrame = 1;
constexpr uint8_t kHeartbeatFrame = 8;
constexpr uint8_t kFrameEnd = 0xCE;
constexpr size_t kSizeOffset = 3;
constexpr size_t kHeaderSize = 7;
// Type, channel and size take 1 + 2 + 4 = 7 bytes and the end byte makes 8, so a Close-Ok with its
// 4-byte payload is a 12-byte frame.
constexpr size_t kOverhead = kHeaderSize + sizeof(kFrameEnd);

constexpr uint16_t kConnectionChannel = 0;
constexpr uint16_t kConnectionClass = 10;
constexpr uint16_t kReplySuccess = 200;
constexpr uint16_t kNoHeartbeats = 0;
constexpr std::string_view kMechanism = "PLAIN";

// All that a broker must accept until the frame size has been agreed.
constexpr size_t kFirstFrameSize = 4096;

// For a broker that sets no limit.
constexpr uint32_t kOwnFrameMax = 131'072;

// The length is a single byte, so the text must not exceed 255 bytes; the option parser holds the
// vhost to that.
std::string short_string(std::string_view text) {
  std::string field;
  ByteWriter(field).u8(text.size()).bytes(text);
  return field;
}

// A field table has the same form.
std::string long_string(std::string_view bytes) {
  std::string field;
  ByteWriter(field).u32(bytes.size()).bytes(bytes);
  return field;
}

// The value must already be encoded as its type letter demands: a long string for 'S' and 'F', one
// byte for 't'.
std::string amqp_table_entry(std::string_view name, char type, std::string_view value) {
  return short_string(name).append(1, type).append(value);
}

std::string amqp_method_frame(AmqpMethodId id, std::string_view arguments) {
  std::string payload;
  ByteWriter(payload).u16(kConnectionClass).u16(std::to_underlying(id)).bytes(arguments);
  std::string frame;
  ByteWriter(frame).u8(kMethodFrame).u16(kConnectionChannel).u32(payload.size()).bytes(payload).u8(kFrameEnd);
  return frame;
}

// Without the capability, a broker drops a refused login and does not say why.
std::string client_properties() {
  const std::string capabilities = amqp_table_entry("authentication_failure_close", 't', "\x01");
  return long_string(amqp_table_entry("product", 'S', long_string("glanth")) +
                     amqp_table_entry("version", 'S', long_string(version())) +
                     amqp_table_entry("capabilities", 'F', long_string(capabilities)));
}

std::unexpected<CheckError> fail_malformed() {
  return fail_down("query: malformed frame");
}

}  // namespace

// Method ids repeat from class to class, so the id alone does not settle it.
bool AmqpMethod::is(AmqpMethodId id) const {
  return class_id == kConnectionClass && method_id == std::to_underlying(id);
}

std::string amqp_start_ok(std::string_view user, std::string_view password) {
  std::string response;  // RFC 4616, with no authorization identity.
  // User "bob" with password "pw" gives NUL, bob, NUL, pw: 7 bytes. The password comes last and
  // needs no terminator.
  ByteWriter(response).c_string("").c_string(user).bytes(password);
  return amqp_method_frame(AmqpMethodId::StartOk, client_properties() + short_string(kMechanism) +
                                                      long_string(response) + short_string("en_US"));
}

std::string amqp_tune_ok(const AmqpTune& offer) {
  // Zero in the offer means no limit, so the answer names a limit of our own. Any other offer is
  // echoed, which keeps the answer within what the broker allows.
  const uint32_t frame_max = offer.frame_max == 0 ? kOwnFrameMax : offer.frame_max;
  std::string arguments;
  ByteWriter(arguments).u16(offer.channel_max).u32(frame_max).u16(kNoHeartbeats);
  return amqp_method_frame(AmqpMethodId::TuneOk, arguments);
}

std::string amqp_open(std::string_view vhost) {
  // Two reserved fields: an empty short string, which is one zero byte, and an octet for a bit
  // that is off.
  const std::string reserved = short_string("") + '\0';
  return amqp_method_frame(AmqpMethodId::Open, short_string(vhost) + reserved);
}

std::string amqp_close() {
  std::string arguments;  // No text, and no class or method to blame.
  ByteWriter(arguments).u16(kReplySuccess).bytes(short_string("")).u16(0).u16(0);
  return amqp_method_frame(AmqpMethodId::Close, arguments);
}

std::string amqp_close_ok() {
  return amqp_method_frame(AmqpMethodId::CloseOk, "");
}

Result<> amqp_check_start_ok_size(std::string_view user, std::string_view password) {
  // The length prefixes have a fixed width, so each password byte adds exactly one byte to the
  // frame. If the frame took 150 bytes with an empty password, 3946 would be left.
  const size_t room = saturating_sub(kFirstFrameSize, amqp_start_ok(user, "").size());
  if (password.size() <= room) return {};
  return fail(
      "password too long: Start-Ok must fit in AMQP's {}-byte first frame, at most {} bytes with this user",
      kFirstFrameSize, room);
}

CheckResult<size_t> amqp_frame_size(std::string_view buffered) {
  if (buffered.size() < kHeaderSize) return kHeaderSize;
  // A real frame starts with type 1 or 8, never with 'A', so the prefix tells the two apart.
  if (!buffered.starts_with("AMQP")) return ByteReader(buffered.substr(kSizeOffset)).u32() + kOverhead;

  // A broker refuses our version by answering with the protocol header of its own.
  if (buffered.size() < kAmqpProtocolHeader.size()) return kAmqpProtocolHeader.size();
  // The version is in the last three bytes: 0, 9, 1 in our own header would read as 0-9-1.
  const uint8_t* header = unsigned_data(buffered);
  return fail_down("query: server speaks AMQP {}-{}-{}", header[5], header[6], header[7]);
}

CheckResult<std::optional<AmqpMethod>> amqp_parse_frame(std::string_view frame) {
  ByteReader reader(frame);
  const uint8_t type = reader.u8();
  reader.skip(sizeof(kConnectionChannel));
  ByteReader payload(reader.bytes(reader.u32()));
  if (reader.u8() != kFrameEnd) return fail_malformed();
  // Must come before the ids are read: a heartbeat has an empty payload, which would count as
  // malformed.
  if (type == kHeartbeatFrame) return std::nullopt;

  // Braces evaluate left to right, so the class id is read before the method id. The other parsers
  // here lean on this too.
  AmqpMethod method{payload.u16(), payload.u16(), std::string(payload.rest())};
  if (type != kMethodFrame || !payload.ok()) return fail_malformed();
  return method;
}

CheckResult<std::string_view> amqp_start_mechanisms(std::string_view arguments) {
  ByteReader reader(arguments);
  reader.skip(2);             // version-major, version-minor
  reader.skip(reader.u32());  // server-properties
  // The result is a view, so the arguments must outlive it.
  const std::string_view mechanisms = reader.bytes(reader.u32());
  if (!reader.ok()) return fail_malformed();
  return mechanisms;
}

CheckResult<AmqpTune> amqp_parse_tune(std::string_view arguments) {
  ByteReader reader(arguments);
  const AmqpTune tune{reader.u16(), reader.u32()};
  reader.skip(sizeof(kNoHeartbeats));
  if (!reader.ok()) return fail_malformed();
  return tune;
}

CheckResult<AmqpClose> amqp_parse_close(std::string_view arguments) {
  ByteReader reader(arguments);
  // The text comes from the broker and need not be valid UTF-8. The class and method ids after it
  // are not read.
  AmqpClose close{reader.u16(), utf8_lossy(reader.bytes(reader.u8()))};
  if (!reader.ok()) return fail_malformed();
  return close;
}

bool amqp_offers_plain(std::string_view mechanisms) {
  // Compares whole words: "AMQPLAIN" alone does not match, although it contains "PLAIN", while
  // "AMQPLAIN PLAIN" does.
  return std::ranges::count(split(mechanisms, ' '), kMechanism) > 0;
}

}  // namespace glanth
