/*
 * Turns a peer message into a JSON object and back. Encoding shortens the reason, the only part
 * that gives way, to fit the object into a datagram beside its frame. Decoding parses the grammar
 * first, then collects the fields through one JsonFields, whose status is asked at the end, and
 * refuses the whole message on any error. A kind that is not known is kept as PeerOther instead,
 * so its sender still counts as heard from.
 */
#include "daemon/peers/message.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/hash.h"
#include "base/json_fields.h"
#include "base/json_parser.h"
#include "base/json_writer.h"
#include "base/overloaded.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "daemon/peers/frame.h"

namespace glanth {
namespace {

constexpr size_t kMaxReasonBytes = 256;

// Empty for kinds without a reason and for a result that is up. The view points into the body.
std::string_view reason_of(const PeerBody& body) {
  if (const auto* down = std::get_if<PeerDown>(&body)) return down->reason;
  const auto* result = std::get_if<PeerResult>(&body);
  return result && result->reason ? *result->reason : std::string_view();
}

void write_subject(JsonWriter& json, const PeerSubject& subject) {
  json.field("service", subject.service).field("digest", subject.digest).field("backend", subject.backend);
}

// `reason` is written in place of the one in the body, as it may have been shortened.
void write_body(JsonWriter& json, const PeerBody& body, std::string_view reason) {
  const auto write_heartbeat = [&](const PeerHeartbeat& heartbeat) {
    json.field("kind", "heartbeat");
    if (heartbeat.off.empty()) return;
    json.key("off").begin_array();
    for (const uint32_t tag : heartbeat.off) json.value(fmt::format("{:08x}", tag));
    json.end_array();
  };
  const auto write_down = [&](const PeerDown& down) {
    write_subject(json.field("kind", "down"), down.subject);
    json.field("reason", reason);
  };
  const auto write_result = [&](const PeerResult& result) {
    write_subject(json.field("kind", "result"), result.subject);
    if (result.reason) json.field("reason", reason);
    // A result is down exactly when it has a reason, so the outcome is derived from that.
    json.field("outcome", result.reason ? "down" : "up").field("interval_ms", result.interval_ms);
  };
  const auto write_other = [&](const PeerOther& other) { json.field("kind", other.kind); };
  std::visit(Overloaded{write_heartbeat, write_down, write_result, write_other}, body);
}

std::string encode_with_reason(const PeerMessage& message, std::string_view reason) {
  std::string out;
  JsonWriter json(out);
  json.begin_object().field("from", message.from.to_string()).field("site", message.site);
  json.field("boot", fmt::format("{:016x}", message.number.boot));
  json.field("seq", message.number.seq).field("ts", message.ts);
  write_body(json, message.body, reason);
  if (message.gqp3) json.field("gqp3", true);
  json.end_object();
  return out;
}

// A number written in lower case and with all its digits.
template <typename Number>
std::optional<Number> parse_fixed_hex(std::string_view text) {
  const auto bytes = from_hex(text);
  // Encoding the bytes again and comparing catches upper case. As a tag, 42 must come as
  // "0000002a": "0000002A" fails the comparison, and "2a" the size.
  if (!bytes || bytes->size() != sizeof(Number) || to_hex(*bytes) != text) return std::nullopt;
  return static_cast<Number>(ByteReader(*bytes).number(sizeof(Number)));
}

PeerSubject read_subject(JsonFields& fields) {
  PeerSubject subject;
  fields.required("service", subject.service);
  fields.required("digest", subject.digest);
  fields.required("backend", subject.backend);
  return subject;
}

std::optional<PeerBody> read_heartbeat(JsonFields& fields) {
  std::optional<std::vector<std::string>> texts;
  fields.optional("off", texts);
  PeerHeartbeat heartbeat;
  // A missing `off` means the same as an empty list, which write_body() leaves out.
  if (!texts) return heartbeat;
  for (const std::string& text : *texts) {
    const auto tag = parse_fixed_hex<uint32_t>(text);
    if (!tag) return std::nullopt;
    heartbeat.off.push_back(*tag);
  }
  return heartbeat;
}

PeerBody read_down(JsonFields& fields) {
  PeerDown down{read_subject(fields)};
  fields.required("reason", down.reason);
  return down;
}

std::optional<PeerBody> read_result(JsonFields& fields) {
  PeerResult result{read_subject(fields)};
  std::string outcome;
  fields.required("outcome", outcome);
  fields.required("interval_ms", result.interval_ms);
  // The reason is required only for this outcome; emplace() is what marks the result as down.
  if (outcome == "down") fields.required("reason", result.reason.emplace());
  if ((outcome != "up" && outcome != "down") || result.interval_ms == 0) return std::nullopt;
  return result;
}

// A missing or mistyped field is left for `fields` to report.
std::optional<PeerBody> read_body(JsonFields& fields) {
  std::string kind;
  fields.required("kind", kind);
  if (kind == "heartbeat") return read_heartbeat(fields);
  if (kind == "down") return read_down(fields);
  if (kind == "result") return read_result(fields);
  // A missing kind also ends up here, with an empty name, and is then refused by the status check
  // in decode_peer_message().
  return PeerOther{std::move(kind)};
}

// Even a key that is unknown, or that the message's kind does not use, must not stand twice.
bool repeats_a_key(const Table& object) {
  return std::ranges::any_of(object, [](const auto& member) { return member.second.is_repeated(); });
}

}  // namespace

uint32_t service_tag(std::string_view name) {
  // Only the first four bytes of the hash are used, so two names can share a tag.
  return ByteReader(sha256(name)).u32();
}

std::string encode_peer_message(const PeerMessage& message, size_t frame_overhead) {
  const size_t room = kMaxPeerDatagram - frame_overhead;
  std::string_view reason = take_bytes(reason_of(message.body), kMaxReasonBytes);
  while (true) {
    std::string encoded = encode_with_reason(message, reason);
    // Without a reason the object is returned whatever its size, as nothing else is cut.
    if (encoded.size() <= room || reason.empty()) return encoded;
    // Cuts as many bytes as the object has too many: with 1168 bytes of room, an object of 1200
    // and a reason of 256, at most 224 remain. The reason shrinks in each round, so the loop ends;
    // if the excess is larger than the reason, nothing of it is left.
    reason = take_bytes(reason, saturating_sub(reason.size(), encoded.size() - room));
  }
}

std::optional<PeerMessage> decode_peer_message(std::string_view payload) {
  const auto value = parse_json_grammar(payload);
  const Table* object = value ? value->as<Table>() : nullptr;
  if (!object || repeats_a_key(*object)) return std::nullopt;

  JsonFields fields(*value, "a peer message");
  PeerMessage message;
  std::string from_text;
  std::string boot_text;
  Value gqp3;
  fields.required("from", from_text);
  fields.required("site", message.site);
  fields.required("boot", boot_text);
  fields.required("seq", message.number.seq);
  fields.required("ts", message.ts);
  fields.optional("gqp3", gqp3);
  auto body = read_body(fields);
  const auto from = SocketAddress::parse(from_text);
  const auto boot = parse_fixed_hex<uint64_t>(boot_text);
  if (!fields.status() || !body || !from || !boot) return std::nullopt;

  message.from = *from;
  message.number.boot = *boot;
  // Anything but true, such as a number or a missing key, counts as false.
  message.gqp3 = gqp3 == Value(true);
  message.body = *std::move(body);
  return message;
}

}  // namespace glanth
