/*
 * Converts PeerState to JSON and back. Writing gives each record as an object with named fields,
 * while reading also takes it as a bare array: with_names turns an array into an object by
 * position, and JsonFields then reads both forms by name. The lists of names passed to with_names
 * are therefore part of the format, and reordering one changes what an array means. The decoders
 * of the member records stand ahead of the PeerState decoder, which uses them for its lists.
 */
#include "format/peer_state.h"

#include <initializer_list>

namespace glanth {
namespace {

// The record as an object, whichever way it was written.
Result<Value> with_names(const Value& record, std::initializer_list<const char*> names) {
  const auto* items = record.as<Array>();
  // Anything but an array goes on unchanged, even a number, so judging whether it is an object is
  // left to JsonFields.
  if (!items) return record;
  // Checked before the loop, where the name pointer would otherwise run past the end of the list.
  // A shorter array is let through, and the names left over are absent from the object.
  if (items->size() > names.size()) return fail("invalid length {}, expected fewer elements", items->size());
  Table named;
  const auto* name = names.begin();
  // With the names addr, live and services_off, the array ["a", true] becomes {"addr": "a",
  // "live": true}, and services_off is left to its default.
  for (const Value& item : *items) named.emplace(*name++, item);
  return named;
}

// The callback writes only the fields, as the braces around them are written here. An empty list
// still gives its key, with an empty array.
template <typename Record>
void write_records(JsonWriter& json, std::string_view key, const std::vector<Record>& records,
                   auto write_fields) {
  json.key(key).begin_array();
  for (const Record& record : records) {
    json.begin_object();
    write_fields(record);
    json.end_object();
  }
  json.end_array();
}

}  // namespace

template <>
struct JsonDecoder<PeerMember> {
  static Result<PeerMember> decode(const Value& value) {
    TRY_ASSIGN(const Value object, with_names(value, {"addr", "live", "services_off"}));
    JsonFields fields(object, "struct PeerMember");
    PeerMember member;
    fields.required("addr", member.addr);
    fields.required("live", member.live);
    fields.optional("services_off", member.services_off);
    return fields.finish(std::move(member));
  }
};

// One decoder for the two types that are read by the same two fields. The constraint keeps it from
// matching other record types. The array form holds the service and then the member, for
// PeerSilent too, whose backend stays empty.
template <typename Record>
  requires std::same_as<Record, PeerMismatch> || std::same_as<Record, PeerSilent>
struct JsonDecoder<Record> {
  static Result<Record> decode(const Value& value) {
    TRY_ASSIGN(const Value object, with_names(value, {"service", "member"}));
    JsonFields fields(object, "a service and a member");
    Record record;
    fields.required("service", record.service);
    fields.required("member", record.member);
    return fields.finish(std::move(record));
  }
};

template <>
struct JsonDecoder<PeerDisagreement> {
  static Result<PeerDisagreement> decode(const Value& value) {
    // The two counts have no name here, so they are 0 after reading: a record written with down =
    // 2 does not compare equal to itself read back.
    TRY_ASSIGN(const Value object, with_names(value, {"service", "backend"}));
    JsonFields fields(object, "struct PeerDisagreement");
    PeerDisagreement disagreement;
    fields.required("service", disagreement.service);
    fields.required("backend", disagreement.backend);
    return fields.finish(std::move(disagreement));
  }
};

template <>
struct JsonDecoder<PeerClock> {
  static Result<PeerClock> decode(const Value& value) {
    TRY_ASSIGN(const Value object, with_names(value, {"member", "offset_ms"}));
    JsonFields fields(object, "struct PeerClock");
    PeerClock clock;
    fields.required("member", clock.member);
    fields.required("offset_ms", clock.offset_ms);
    return fields.finish(std::move(clock));
  }
};

Result<PeerState> JsonDecoder<PeerState>::decode(const Value& value) {
  // An array has to hold at least four elements, since disagreements, the fourth, is required. The
  // optional listen still takes the first position.
  TRY_ASSIGN(const Value object, with_names(value, {"listen", "members", "digest_mismatch", "disagreements",
                                                    "services_off", "silent_checkers", "clock_offsets"}));
  JsonFields fields(object, "struct PeerState");
  PeerState state;
  fields.optional("listen", state.listen);
  fields.required("members", state.members);
  fields.required("digest_mismatch", state.digest_mismatch);
  fields.required("disagreements", state.disagreements);
  fields.optional("services_off", state.services_off);
  fields.optional("silent_checkers", state.silent_checkers);
  fields.optional("clock_offsets", state.clock_offsets);
  return fields.finish(std::move(state));
}

void write_json(JsonWriter& json, const PeerState& state) {
  json.begin_object().field("listen", state.listen);
  write_records(json, "members", state.members, [&](const PeerMember& member) {
    json.field("addr", member.addr).field("live", member.live).field("services_off", member.services_off);
  });
  write_records(json, "digest_mismatch", state.digest_mismatch, [&](const PeerMismatch& mismatch) {
    json.field("service", mismatch.service).field("member", mismatch.member);
  });
  write_records(json, "disagreements", state.disagreements, [&](const PeerDisagreement& disagreement) {
    json.field("service", disagreement.service).field("backend", disagreement.backend);
    json.field("down", disagreement.down).field("fresh", disagreement.fresh);
  });
  json.field("services_off", state.services_off);
  write_records(json, "silent_checkers", state.silent_checkers, [&](const PeerSilent& silent) {
    json.field("service", silent.service).field("backend", silent.backend).field("member", silent.member);
  });
  write_records(json, "clock_offsets", state.clock_offsets, [&](const PeerClock& clock) {
    json.field("member", clock.member).field("offset_ms", clock.offset_ms);
  });
  json.end_object();
}

}  // namespace glanth
