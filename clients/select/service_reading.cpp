/*
 * Turns the raw values of one transaction into a reading that lookups can choose from. The schema
 * is checked first, then the heartbeat, then the record, and the first failure ends the work.
 * Decoding is skipped when the previous reading was made from the same record and site; the new
 * reading then shares its decoded service and takes only a new commit, time and heartbeat.
 */
#include "clients/select/service_reading.h"

#include "base/clock.h"
#include "format/heartbeat.h"
#include "format/keys.h"

namespace glanth {
namespace {

ReadResult<> check_schema(const std::optional<std::string>& version, const std::string& path) {
  if (!version) return unavailable("store {} is not initialized: {} is missing", path, kSchemaVersionKey);
  if (!is_readable_schema(*version)) {
    return incompatible("store {} has format version {}; this client reads versions {}", path, *version,
                        kReadableSchemas);
  }
  return {};
}

ReadResult<uint64_t> parse_heartbeat(const std::optional<std::string>& text, const std::string& path) {
  if (!text) return incompatible("store {}: {} is missing", path, kHeartbeatKey);
  if (const auto heartbeat_ms = parse_stored_time(*text)) return *heartbeat_ms;
  return incompatible("store {}: {} {} is not a decimal integer", path, kHeartbeatKey, *text);
}

// The record must be present, since it is dereferenced unchecked; interpret_keys sees to that.
ReadResult<std::shared_ptr<const DecodedService>> decode_service(ServiceKeys keys, const std::string& name,
                                                                 RotationCounters& counters) {
  Result<ServiceRecord> record = decode_service_record(*keys.record);
  if (!record) return incompatible("record of service {} cannot be parsed: {}", name, record.error());

  auto service = std::make_shared<DecodedService>();
  service->stored_text = *std::move(keys.record);
  service->local_site = std::move(keys.site);
  service->record = *std::move(record);
  // Both lists are made now because a kept reading can turn stale with no change in its bytes, and
  // a lookup then only picks the other list.
  service->when_fresh = client_candidates(service->record, Freshness::Fresh, service->local_site);
  service->when_stale = client_candidates(service->record, Freshness::Stale, service->local_site);
  // The pointer stays good because a std::map does not move its elements. Decoding the same name
  // again finds the same counter, so a changed record does not restart the turns.
  service->counter = &counters.of(name);
  return service;
}

}  // namespace

ReadResult<ServiceReading> interpret_keys(ServiceKeys keys, const std::string& path, const std::string& name,
                                          const ServiceReading* previous, RotationCounters& counters) {
  TRY(check_schema(keys.schema_version, path));
  ServiceReading reading{.commit = keys.commit, .read_at_ms = unix_millis_now()};
  TRY_ASSIGN(reading.heartbeat_ms, parse_heartbeat(keys.heartbeat, path));
  // Coming after the other checks, NotFound is reported only for a store whose schema and
  // heartbeat could be read.
  if (!keys.record) return std::unexpected(no_such_service(name));

  // The site counts as well as the text, since the candidate lists were made for it.
  if (previous && previous->service->stored_text == keys.record &&
      previous->service->local_site == keys.site) {
    reading.service = previous->service;
  } else {
    // This gives the keys away, so the commit and the heartbeat had to be taken from them before.
    TRY_ASSIGN(reading.service, decode_service(std::move(keys), name, counters));
  }
  return reading;
}

Candidates client_candidates(const ServiceRecord& record, Freshness freshness,
                             const std::optional<std::string>& local_site) {
  return Candidates::preferred(record, evaluate_tiers(record, freshness).members, freshness, local_site);
}

}  // namespace glanth
