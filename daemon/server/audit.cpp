/*
 * Writes the audit trail of an accepted reload to the log. log_audit_events visits each change and
 * lets overload resolution pick the log_change for its kind, so a kind that no overload accepts
 * does not compile. Each event names its kind in the field "change", for programs that filter the
 * log, and carries a text for people. Nothing is kept between calls.
 */
#include "daemon/server/audit.h"

#include <algorithm>

#include "daemon/log/log.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::audit");
constexpr size_t kMaxEvents = 50;

void log_change(const ServiceAdded& added) {
  kLog.info({{"change", "service_added"}, {"service", added.service}, {"backends", added.backends}},
            "reload: service {} added with {} backends", added.service, added.backends);
}

void log_change(const ServiceRemoved& removed) {
  kLog.info({{"change", "service_removed"}, {"service", removed.service}, {"backends", removed.backends}},
            "reload: service {} removed (had {} backends)", removed.service, removed.backends);
}

void log_change(const BackendAdded& added) {
  kLog.info({{"change", "backend_added"}, {"service", added.service}, {"backend", added.backend}},
            "reload: backend {} added to {}", added.backend, added.service);
}

void log_change(const BackendRemoved& removed) {
  kLog.info({{"change", "backend_removed"}, {"service", removed.service}, {"backend", removed.backend}},
            "reload: backend {} removed from {}", removed.backend, removed.service);
}

void log_change(const BackendChanged& changed) {
  // Binds by position, so the members of `change` must stay in the order field, from, to; swapping
  // the last two would compile if their types agree and log every change backwards.
  const auto& [field, from, to] = changed.change;
  kLog.info({{"change", "backend_changed"},
             {"service", changed.service},
             {"backend", changed.backend},
             {"field", field},
             {"from", from},
             {"to", to}},
            "reload: {} of backend {} of {} was {}, now {}", field, changed.backend, changed.service, from,
            to);
}

void log_change(const ServiceChanged& changed) {
  const auto& [field, from, to] = changed.change;
  kLog.info({{"change", "service_changed"},
             {"service", changed.service},
             {"field", field},
             {"from", from},
             {"to", to}},
            "reload: {} of {} was {}, now {}", field, changed.service, from, to);
}

// The digests are in the event's fields only. The text says instead whether the service's backends
// lose their state.
void log_change(const CheckDefinitionChanged& changed) {
  kLog.info({{"change", "check_definition_changed"},
             {"service", changed.service},
             {"digest_from", changed.digest_from},
             {"digest_to", changed.digest_to},
             {"resets_state", changed.resets_state}},
            "reload: check definition of {} changed{}", changed.service,
            changed.resets_state ? "; its backends start over from unknown" : "");
}

void log_change(const PeerMemberAdded& added) {
  kLog.info({{"change", "peer_member_added"}, {"peer", added.peer}}, "reload: peer {} added", added.peer);
}

void log_change(const PeerMemberRemoved& removed) {
  kLog.info({{"change", "peer_member_removed"}, {"peer", removed.peer}}, "reload: peer {} removed",
            removed.peer);
}

// `applies` is a field only, so the text reads the same whatever its value.
void log_change(const PeersChanged& changed) {
  const auto& [field, from, to] = changed.change;
  kLog.info({{"change", "peers_changed"},
             {"field", field},
             {"from", from},
             {"to", to},
             {"applies", changed.applies}},
            "reload: [peers] {} was {}, now {}", field, from, to);
}

}  // namespace

void log_audit_events(std::span<const ConfigChange> changes) {
  // The min is needed because `first` with a count beyond the span's size is undefined behaviour.
  // The order of `changes` decides which ones are logged by name.
  const auto shown = changes.first(std::min(changes.size(), kMaxEvents));
  for (const ConfigChange& change : shown) std::visit([](const auto& kind) { log_change(kind); }, change);
  // Cannot wrap below zero, as `shown` is a prefix of `changes`. With 53 changes 50 are shown and
  // 3 omitted; with 50 or fewer this event is left out.
  if (const size_t omitted = changes.size() - shown.size(); omitted > 0) {
    kLog.info({{"change", "more"}, {"omitted", omitted}}, "reload: and {} more changes", omitted);
  }
}

}  // namespace glanth
