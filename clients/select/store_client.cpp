/*
 * Answers lookups by reading a service through the handle's store reader, judging the heartbeat's
 * age against the permitted staleness, and choosing among the candidates that suit the result.
 * client_lookup does this in one go with the lists decoded beforehand, while lookup_service copies
 * the reading out and select_backend later chooses from that copy. Both ways draw on the same turn
 * counters, which belong to the handle's state.
 */
#include "glanth/store_client.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/clock.h"
#include "clients/select/max_staleness.h"
#include "clients/select/store_reader.h"
#include "format/heartbeat.h"
#include "format/keys.h"
#include "format/selection.h"

namespace glanth {
namespace {

std::optional<std::string_view> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty gives an empty view, not nullopt.
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// A reading, judged by the clock.
struct TimedReading {
  ServiceReading reading;
  uint64_t now_ms;
  Freshness freshness;
};

LookupResult<std::string> choose(const ServiceRecord& record, const Candidates& candidates,
                                 Freshness freshness, std::string_view key, RotationCounter& counter,
                                 uint64_t now_ms) {
  if (candidates.list.empty()) {
    return LookupError{LookupErrorKind::AllDown, all_down_error(record, freshness)};
  }
  const std::optional<size_t> fixed = fixed_choice(record, candidates, key);
  // The counter moves on only when there is no fixed choice, so keyed lookups that get one use up
  // no turns.
  return record.backends[fixed ? *fixed : choice_in_turn(candidates, counter.next_turn(), now_ms)].id;
}

}  // namespace

// The const methods of StoreClient change this through their pointer, possibly on many threads at
// once. So the setting is const, and the counters and the reader do their own locking.
class StoreClient::State {
 public:
  explicit State(std::string path) : reader(std::move(path), counters) {}

  // An abandoned file shows itself by a heartbeat that ages, or by lacking what the new one has.
  ReadResult<TimedReading> read(const std::string& name) {
    // An invalid setting fails every lookup here, before the store is touched.
    TRY(max_staleness_ms);
    ReadResult<TimedReading> first = read_once(name);
    if (first && first->freshness == Freshness::Fresh) return first;
    if (!reader.reopen_if_replaced(unix_millis_now())) return first;
    // The second result stands even if it is stale or an error, so one call reads at most twice.
    return read_once(name);
  }

  const ReadResult<uint64_t> max_staleness_ms =
      parse_max_staleness(environment_variable(kMaxStalenessVariable));
  // Must stay declared before the reader, which keeps a reference to it: members are built in this
  // order and destroyed in reverse.
  RotationCounters counters;
  StoreReader reader;

 private:
  ReadResult<TimedReading> read_once(const std::string& name) {
    const uint64_t asked_at_ms = unix_millis_now();
    TRY_ASSIGN(ServiceReading reading, reader.read(name, asked_at_ms));
    // A new reading may have waited for the store, and hold a heartbeat that is later than the question.
    const uint64_t now_ms = std::max(asked_at_ms, reading.read_at_ms);
    // The setting is dereferenced unchecked, which relies on read() having tested it.
    const bool stale = is_stale(reading.heartbeat_ms, now_ms, *max_staleness_ms);
    return TimedReading{std::move(reading), now_ms, stale ? Freshness::Stale : Freshness::Fresh};
  }
};

StoreClient StoreClient::from_env() {
  // Unset and empty both lead to the default path.
  const std::string_view path = environment_variable("GLANTH_STORE").value_or("");
  return with_store_path(std::string(path.empty() ? kDefaultStorePath : path));
}

StoreClient StoreClient::with_store_path(std::string path) {
  return StoreClient(std::make_unique<State>(std::move(path)));
}

StoreClient::StoreClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
StoreClient::StoreClient(StoreClient&& other) noexcept = default;
StoreClient& StoreClient::operator=(StoreClient&& other) noexcept = default;
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// State.
StoreClient::~StoreClient() = default;

LookupResult<std::string> StoreClient::client_lookup(std::string_view service, std::string_view key) const {
  const ReadResult<TimedReading> timed = state_->read(normalize_dns_name(service));
  if (!timed) return timed.error();
  // These references point into the reading, which `timed` keeps alive until the choice is made.
  const DecodedService& decoded = *timed->reading.service;
  const Candidates& candidates =
      timed->freshness == Freshness::Fresh ? decoded.when_fresh : decoded.when_stale;
  return choose(decoded.record, candidates, timed->freshness, key, *decoded.counter, timed->now_ms);
}

LookupResult<ServiceSnapshot> StoreClient::lookup_service(std::string_view service) const {
  std::string name = normalize_dns_name(service);
  const ReadResult<TimedReading> timed = state_->read(name);
  if (!timed) return timed.error();
  return ServiceSnapshot{.service_name = std::move(name),
                         .service_record = timed->reading.service->record,
                         .local_site = timed->reading.service->local_site,
                         .heartbeat_ms = timed->reading.heartbeat_ms,
                         .max_staleness_ms = *state_->max_staleness_ms,
                         .now_ms = timed->now_ms,
                         .is_stale = timed->freshness == Freshness::Stale};
}

LookupResult<std::string> StoreClient::select_backend(const ServiceSnapshot& snapshot,
                                                      std::string_view key) const {
  // Freshness and time come from the snapshot, not from the clock, so an old snapshot is still
  // judged as it was when read.
  const Freshness freshness = snapshot.is_stale ? Freshness::Stale : Freshness::Fresh;
  const Candidates candidates = client_candidates(snapshot.service_record, freshness, snapshot.local_site);
  return choose(snapshot.service_record, candidates, freshness, key,
                state_->counters.of(snapshot.service_name), snapshot.now_ms);
}

bool StoreClient::reopen_if_replaced() const {
  // Before the first lookup has opened a store there is nothing to replace, and this gives false.
  return state_->reader.reopen_if_replaced(unix_millis_now());
}

}  // namespace glanth
