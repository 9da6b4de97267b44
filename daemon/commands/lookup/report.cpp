/*
 * Answers one lookup in two ways and gathers the grounds for it. The client path takes a snapshot
 * through the client library and lets that library choose; the DNS path reads the store's status
 * and derives the answer from the explanation itself. Both return early with only an error in the
 * outcome when the store or service cannot be read, which leaves the grounds empty.
 */
#include "daemon/commands/lookup/report.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "clients/select/read_result.h"
#include "daemon/store/store_status.h"
#include "format/heartbeat.h"
#include "glanth/store_client.h"

namespace glanth {
namespace {

std::unexpected<LookupError> all_down(std::string message) {
  return std::unexpected(LookupError{LookupErrorKind::AllDown, std::move(message)});
}

// The DNS server answers from memory, so the store's age is shown but decides nothing.
void explain_dns_answer(ServiceRecord service, const StoreStatus& status, LookupReport& report) {
  const DnsFamily family = *report.family;
  // The service is a copy, so this leaves the status untouched. Filtering before the explanation
  // keeps backends of the other family out of both the candidates and the excluded list.
  std::erase_if(service.backends,
                [&](const BackendRecord& backend) { return !address_in_family(backend, family); });

  const uint64_t now_ms = unix_millis_now();
  const int64_t age_ms = heartbeat_age_ms(status.heartbeat, now_ms);
  // A stopped heartbeat is stale whatever its age. std::cmp_greater respects the sign, so an age
  // of -5 is below the limit and does not wrap to a huge number.
  const bool stale =
      status.heartbeat == kStoppedHeartbeat || std::cmp_greater(age_ms, kDefaultMaxStalenessMs);
  // Freshness and key keep their defaults, fresh and empty, since a DNS query carries no key.
  SelectionExplanation selection = explain_selection(
      service, {.chooser = Chooser::DnsServer, .local_site = status.site, .now_ms = now_ms});

  // Tested before the tier, so that a missing family is named as the cause instead of backends
  // being reported as down.
  if (service.backends.empty()) {
    selection.rule = fmt::format("the service has no {} backend", to_string(family));
    report.outcome = all_down(fmt::format("service {} has no {} backend", service.name, to_string(family)));
  } else if (selection.tier == RuleTier::None) {
    report.outcome = all_down(all_down_error(service, Freshness::Fresh));
  } else {
    // May hold no backend, which still counts as an answer. It is copied here, before the
    // selection is moved into the grounds.
    report.outcome = selection.chosen;
  }
  report.grounds = {.selection = std::move(selection), .store = {age_ms, kDefaultMaxStalenessMs, stale}};
}

}  // namespace

LookupReport lookup_as_client(const StoreConfig& store, const std::string& service, std::string_view key) {
  LookupReport report{.service = service, .store_path = utf8_lossy(store.path)};
  const StoreClient client = StoreClient::with_store_path(store.path);
  const LookupResult<ServiceSnapshot> snapshot = client.lookup_service(service);
  if (!snapshot) {
    report.outcome = std::unexpected(snapshot.error());
    return report;
  }

  // Time, site and freshness all come from the snapshot, so the explanation and the choice below
  // rest on the same state.
  const Circumstances circumstances{.chooser = Chooser::Client,
                                    .freshness = snapshot->is_stale ? Freshness::Stale : Freshness::Fresh,
                                    .key = key,
                                    .local_site = snapshot->local_site,
                                    .now_ms = snapshot->now_ms};
  report.grounds = {.selection = explain_selection(snapshot->service_record, circumstances),
                    .store = {.heartbeat_age_ms = heartbeat_age_ms(snapshot->heartbeat_ms, snapshot->now_ms),
                              .max_staleness_ms = snapshot->max_staleness_ms,
                              .stale = snapshot->is_stale}};
  // The library's own choice is reported, not selection.chosen: under a rotating balance this
  // names a backend while the explanation leaves it open.
  if (const LookupResult<std::string> backend = client.select_backend(*snapshot, key)) {
    report.outcome = *backend;
  } else {
    report.outcome = std::unexpected(backend.error());
  }
  return report;
}

LookupReport lookup_as_dns_server(const StoreConfig& store, const std::string& service, DnsFamily family) {
  LookupReport report{.service = service, .store_path = utf8_lossy(store.path), .family = family};
  const Result<StoreStatus> status = read_store_status(store);
  if (!status) {
    report.outcome = unavailable("{}", status.error());
    return report;
  }

  // The record is searched by the normalized name, and the error names that form too, while
  // report.service keeps what was typed.
  const std::string name = normalize_dns_name(service);
  const auto record = std::ranges::find(status->services, name, &ServiceRecord::name);
  if (record == status->services.end()) {
    report.outcome = std::unexpected(no_such_service(name));
  } else {
    explain_dns_answer(*record, *status, report);
  }
  return report;
}

}  // namespace glanth
