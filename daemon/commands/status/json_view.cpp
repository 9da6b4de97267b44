/*
 * Writes one reading of the store as a single JSON object, together with values worked out from
 * it: liveness, heartbeat age, flapping backends and assigned checkers. The top-level members are
 * written straight to the writer in the order of the calls, while stored records pass through
 * sorted() first. All derived values use the same now_ms, so they agree with each other.
 */
#include "daemon/commands/status/json_view.h"

#include "base/json_parser.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "daemon/commands/status/backend_history.h"
#include "daemon/commands/status/liveness.h"
#include "daemon/commands/status/peer_view.h"

namespace glanth {
namespace {

// A record has the members that it has in the store. Reading it back into a tree sorts them.
Value sorted(const auto& record) {
  // value() relies on the text that to_json() has just made being parseable; there is no error
  // path here.
  return parse_json(to_json(record)).value();
}

Value assigned_checkers(const StoreStatus& status, uint64_t now_ms) {
  const std::optional<PeerView> peers = read_peer_view(status, now_ms);
  // Null means that the assignments are unknown, as when the daemon is not running. An empty array
  // means that they are known but there are no backends.
  if (!peers || !peers->assignments) return nullptr;
  Array assignments;
  for (const ServiceRecord& service : status.services) {
    for (const BackendRecord& backend : service.backends) {
      Array checkers;
      // at() finds every key because read_peer_view() made an entry for each backend of this same
      // reading, even for those without checkers.
      for (const SocketAddress& checker : peers->assignments->checkers.at({service.name, backend.id})) {
        checkers.emplace_back(checker.to_string());
      }
      assignments.emplace_back(
          Table{{"backend", backend.id}, {"checkers", std::move(checkers)}, {"service", service.name}});
    }
  }
  return assignments;
}

Value flapping_backends(const StoreStatus& status, uint64_t now_ms) {
  Array flapping;
  for (const ServiceRecord& service : status.services) {
    for (const BackendRecord& backend : service.backends) {
      // A backend below the flapping threshold gives no value and is left out of the array.
      if (const auto changes = flapping_changes(backend_history(status, service, backend), now_ms)) {
        flapping.emplace_back(
            Table{{"backend", backend.id}, {"changes", *changes}, {"service", service.name}});
      }
    }
  }
  return flapping;
}

}  // namespace

std::string status_json(const StoreStatus& status, std::string_view store_path, uint64_t now_ms) {
  const Liveness liveness = daemon_liveness(status, now_ms);
  std::optional<int64_t> age_ms;
  // The age stays empty for a stopped daemon, whose heartbeat is a marker and not a time.
  if (liveness != Liveness::Stopped) age_ms = heartbeat_age_ms(status.heartbeat, now_ms);

  std::string document;
  JsonWriter json(document, JsonWriter::Layout::Indented);
  // The sorted order rests on the order of these calls, through "history" and on to "store". A new
  // member has to be put in at its alphabetical place.
  json.begin_object()
      .field("assigned_checkers", assigned_checkers(status, now_ms))
      .field("daemon", to_string(liveness))
      .field("dns_listen", status.dns_listen)
      .field("flapping", flapping_backends(status, now_ms))
      .field("heartbeat_age_ms", age_ms)
      .field("heartbeat_ms", status.heartbeat);

  json.key("history").begin_object();
  for (const auto& [name, history] : status.histories) json.field(name, sorted(history));
  json.end_object();

  json.field("metrics_listen", status.metrics_listen)
      .field("peers", status.peers)
      .field("services", sorted(status.services))
      .field("site", status.site)
      .field("started_at_ms", status.started_at)
      .field("store", utf8_lossy(store_path))
      .end_object();
  return document;
}

}  // namespace glanth
