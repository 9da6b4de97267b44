// JSON, the records of the store, and the choice that a client makes from one.
#include "format/records.h"

#include "base/json_parser.h"
#include "base/json_writer.h"
#include "format/peer_state.h"
#include "format/selection.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

// Joins parsing and decoding into one step from text to result, the shape that
// `require_round_trip` needs. Text that is not JSON returns the parser's error.
Result<PeerState> decode_peer_state(std::string_view text) {
  TRY_ASSIGN(const Value value, parse_json(text));
  return decode_json<PeerState>(value);
}

void choose(const ServiceRecord& service, Freshness freshness) {
  const TierChoice tier = evaluate_tiers(service, freshness);
  if (tier.members.empty()) return;
  const auto candidates = Candidates::preferred(service, tier.members, freshness, "east");
  // No choice counts as index 0, which passes if the service has any backend. With 3 backends, 0
  // to 2 pass and 3 aborts.
  require(fixed_choice(service, candidates, "key").value_or(0) < service.backends.size());
  require(choice_in_turn(candidates, /*turn=*/7, /*now_ms=*/5000) < service.backends.size());
}

}  // namespace

void fuzz(std::string_view input) {
  // Generic, so that one lambda serves all four decoders, whatever type each returns.
  const auto encode = [](const auto& decoded) { return to_json(decoded); };
  require_round_trip(input, parse_json, encode);
  require_round_trip(input, decode_service_record, encode);
  require_round_trip(input, decode_service_history, encode);
  require_round_trip(input, decode_peer_state, encode);
  // Only a record that decodes gets this far, and the tiers are evaluated under both freshness
  // values.
  if (const auto service = decode_service_record(input)) {
    for (const Freshness freshness : {Freshness::Fresh, Freshness::Stale}) choose(*service, freshness);
  }
}

}  // namespace glanth
