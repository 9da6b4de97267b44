/*
 * Keeps one service's record up to date as check reports and task restarts come in, together with
 * its counters, its history and the pool of its fastest backends. A backend has the same index in
 * the plan, the record and the tracking data, and every method relies on that. The constructor
 * takes over what the previous state knew of a backend, by id; from then on set_state makes the
 * changes of state, and the pool is worked out again after each. Draining leaves the kept state
 * alone and shows as unhealthy only in the stored record.
 */
#include "daemon/store/service_state.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/saturating.h"

namespace glanth {
namespace {

constexpr std::string_view kRestartedReason = "check task restarted";

void add_counts(CheckCounts& counts, const CheckCounts& more) {
  for (size_t kind = 0; kind < counts.size(); ++kind) counts[kind] += more[kind];
}

// A backend joins the `fastest` pool sooner than it would leave it, so that one near the limit does not flap.
// The margins keep noise from mattering where the fastest answers within microseconds.
constexpr uint64_t kJoinMarginUs = 1000;
constexpr uint64_t kStayMarginUs = 2000;

// With the fastest at 10000 us the limit is 15000; at 100 us it is 1100, since the margin then
// outweighs the extra half. The two meet at 2000 us.
uint64_t limit_to_join(uint64_t fastest_us) {
  return std::max(saturating_mul(fastest_us, 3) / 2, saturating_add(fastest_us, kJoinMarginUs));
}

// With the fastest at 10000 us a member stays up to 20000, so one at 18000 stays in while an
// outsider at 18000 is not let in. At 100 us the limit is 2100.
uint64_t limit_to_stay(uint64_t fastest_us) {
  return std::max(saturating_mul(fastest_us, 2), saturating_add(fastest_us, kStayMarginUs));
}

bool is_usable(const BackendRecord& backend) {
  return backend.state == HealthState::Healthy && !backend.drain;
}

// What counts is that a latency is present, not its value, so 0 us qualifies. update_fastest_pool
// reads the optional only after this has said yes.
bool may_be_in_pool(const BackendRecord& backend) {
  return is_usable(backend) && backend.latency_us;
}

BackendRecord unchecked_backend(const BackendConfig& config) {
  return {.id = config.addr,
          .ip = config.socket_addr.ip.to_string(),
          .port = config.socket_addr.port,
          .weight = config.weight,
          .site = config.site,
          .backup = config.backup,
          .drain = config.drain};
}

// Only what checks find is copied. Weight, site, backup and drain stay as the new plan gives them.
void copy_check_state(const BackendRecord& from, BackendRecord& to) {
  to.state = from.state;
  to.checked_at = from.checked_at;
  to.reason = from.reason;
  to.latency_us = from.latency_us;
  to.recovered_at = from.recovered_at;
}

// The keys are views of the ids inside `service`, so the map must not outlive them. Of two
// backends with the same id, the first is kept.
std::unordered_map<std::string_view, size_t> places_by_id(const ServiceRecord& service) {
  std::unordered_map<std::string_view, size_t> places;
  for (size_t place = 0; place < service.backends.size(); ++place) {
    places.emplace(service.backends[place].id, place);
  }
  return places;
}

}  // namespace

ServiceState::ServiceState(const ServicePlan& plan, const ServiceState* previous, ServiceHistory history)
    : record_{.name = plan.name,
              .on_all_down = plan.on_all_down,
              .balance = plan.balance,
              .slow_start_ms = plan.slow_start_ms} {
  record_.backends.reserve(plan.backends.size());
  tracking_.reserve(plan.backends.size());
  for (size_t place = 0; place < plan.backends.size(); ++place) {
    record_.backends.push_back(unchecked_backend(plan.backends[place]));
    tracking_.push_back({.generation = plan.generations[place]});
    // An address without history gives an empty node, whose insertion does nothing, so no backend
    // gets an empty list. What no backend of the plan claims is dropped with the parameter.
    history_.backends.insert(history.backends.extract(plan.backends[place].addr));
  }
  if (previous) take_over_from(*previous);
  // The takeover copies states without set_state, so the count is taken only after it. A service
  // without backends counts as all down.
  usable_backends_ = std::ranges::count_if(record_.backends, is_usable);
  record_.all_down = usable_backends_ == 0;
  update_fastest_pool();
}

void ServiceState::take_over_from(const ServiceState& previous) {
  const auto old_places = places_by_id(previous.record_);
  for (size_t place = 0; place < tracking_.size(); ++place) {
    const auto found = old_places.find(record_.backends[place].id);
    if (found == old_places.end()) continue;
    const Tracking& old = previous.tracking_[found->second];
    Tracking& tracking = tracking_[place];
    tracking.counters = old.counters;
    // Membership is kept so that the wider limit for staying applies across a change of
    // configuration. If the generation differs, no latency is copied, and update_fastest_pool
    // takes the backend out again.
    tracking.in_pool = old.in_pool && record_.balance == Balance::Fastest;
    if (old.generation == tracking.generation) {
      copy_check_state(previous.record_.backends[found->second], record_.backends[place]);
    }
  }
}

BackendFigures ServiceState::figures(size_t backend) const {
  const BackendRecord& row = record_.backends[backend];
  return {row.state, row.checked_at, row.latency_us, tracking_[backend].counters};
}

Outdated ServiceState::apply_check_result(size_t backend, CheckReport report) {
  BackendRecord& row = record_.backends[backend];
  // Compared before the row is overwritten below. A reason matters here by appearing or going
  // away; another text alone does not make the row outdated.
  const bool tier_changed = report.changes_state() || row.state != report.state ||
                            row.reason.has_value() != report.reason.has_value();
  // The folded changes go in before the report's own, which keeps the history in order and lets
  // the report have the last word on recovery.
  if (report.folded) apply_folded(backend, *report.folded);
  count_check(backend, report.outcome);
  set_state(backend, report.state);
  row.checked_at = report.checked_at;
  row.latency_us = report.latency_us;
  row.reason = std::move(report.reason);
  if (report.from) {
    HistoryEntry entry{report.checked_at, *report.from, report.state, row.reason};
    note_recovery(backend, entry);
    note_transition(backend, std::move(entry));
  }
  const bool pool_changed = update_fastest_pool();
  const size_t folded = report.folded ? report.folded->transitions.size() : 0;
  // Two folded transitions and a change of the report's own give 3.
  return {.row = tier_changed || pool_changed, .changes_of_state = folded + (report.from ? 1 : 0)};
}

// As the reports would have left it one by one, but for the pool, which the latest latency decides.
void ServiceState::apply_folded(size_t backend, const FoldedReports& folded) {
  count_checks(backend, folded.counted.checks);
  add_counts(tracking_[backend].counters.transitions, folded.counted.transitions);
  if (folded.transitions.empty()) return;
  // The transitions were already added to the counters in bulk above, so this goes to
  // record_history directly; note_transition would count them twice.
  for (const HistoryEntry& entry : folded.transitions) record_history(backend, entry);
  note_recovery(backend, folded.transitions.back());
}

// Slow start counts from the last move out of unhealthy.
void ServiceState::note_recovery(size_t backend, const HistoryEntry& entry) {
  // Any other move clears the time, so a backend that recovers and then fails again has none. A
  // report without a change of state does not come here and leaves the time as it was.
  const bool recovered = entry.from == HealthState::Unhealthy && entry.to == HealthState::Healthy;
  record_.backends[backend].recovered_at = recovered ? std::optional(entry.at) : std::nullopt;
}

Outdated ServiceState::apply_task_restart(size_t backend, uint64_t generation, uint64_t now_ms) {
  BackendRecord& row = record_.backends[backend];
  const HealthState old_state = row.state;
  // The new generation is kept so that a later change of configuration recognises the running
  // check and takes over its state.
  tracking_[backend].generation = generation;
  set_state(backend, HealthState::Unknown);
  row.reason = kRestartedReason;
  row.latency_us.reset();
  row.recovered_at.reset();
  // A backend that was already unknown adds nothing to the history or the transition counters,
  // though its reason and generation still change.
  const bool changed = old_state != HealthState::Unknown;
  if (changed) note_transition(backend, {now_ms, old_state, HealthState::Unknown, row.reason});
  update_fastest_pool();
  return {.row = true, .changes_of_state = changed ? 1U : 0U};
}

void ServiceState::count_check(size_t backend, OutcomeKind outcome) {
  ++tracking_[backend].counters.checks[std::to_underlying(outcome)];
}

void ServiceState::count_checks(size_t backend, const CheckCounts& checks) {
  add_counts(tracking_[backend].counters.checks, checks);
}

// Taking the backend out of the count under its old state and adding it back under the new one
// covers every case, also that of an unchanged state. A drained backend is usable in neither and
// never moves the count.
void ServiceState::set_state(size_t backend, HealthState state) {
  BackendRecord& row = record_.backends[backend];
  if (is_usable(row)) --usable_backends_;
  row.state = state;
  if (is_usable(row)) ++usable_backends_;
  record_.all_down = usable_backends_ == 0;
}

void ServiceState::note_transition(size_t backend, HistoryEntry entry) {
  ++tracking_[backend].counters.transitions[std::to_underlying(entry.to)];
  record_history(backend, std::move(entry));
}

void ServiceState::record_history(size_t backend, HistoryEntry entry) {
  std::vector<HistoryEntry>& entries = history_.backends[record_.backends[backend].id];
  entries.push_back(std::move(entry));
  // The oldest entries are at the front and go first.
  if (entries.size() > kMaxHistoryEntries) entries.erase(entries.begin(), entries.end() - kMaxHistoryEntries);
}

// Works in two passes, as the limits depend on the lowest latency of the whole group. Only a
// change of membership counts: latencies that move within the limits leave the list as it is.
bool ServiceState::update_fastest_pool() {
  if (record_.balance != Balance::Fastest) return false;

  // Backups are measured against backups only.
  uint64_t fastest_primary_us = UINT64_MAX;
  uint64_t fastest_backup_us = UINT64_MAX;
  for (const BackendRecord& backend : record_.backends) {
    uint64_t& fastest_us = backend.backup ? fastest_backup_us : fastest_primary_us;
    if (may_be_in_pool(backend)) fastest_us = std::min(fastest_us, *backend.latency_us);
  }

  // Without a list yet, the first run always makes one, even an empty one.
  bool changed = !record_.pool;
  for (size_t place = 0; place < tracking_.size(); ++place) {
    const BackendRecord& backend = record_.backends[place];
    bool& in_pool = tracking_[place].in_pool;
    const uint64_t fastest_us = backend.backup ? fastest_backup_us : fastest_primary_us;
    const uint64_t limit_us = in_pool ? limit_to_stay(fastest_us) : limit_to_join(fastest_us);
    const bool belongs = may_be_in_pool(backend) && *backend.latency_us <= limit_us;
    // The exchange must run for every backend, as it also stores the new membership; `|=` does not
    // cut it short as `||` would.
    changed |= std::exchange(in_pool, belongs) != belongs;
  }
  if (!changed) return false;

  record_.pool = std::vector<std::string>();
  for (size_t place = 0; place < tracking_.size(); ++place) {
    if (tracking_[place].in_pool) record_.pool->push_back(record_.backends[place].id);
  }
  return true;
}

void ServiceState::write_stored_record(std::string& out) const {
  if (std::ranges::none_of(record_.backends, &BackendRecord::drain)) {
    JsonWriter(out).value(record_);
    return;
  }
  // The change is made on a copy, as record_ must keep the state that the checks gave: the next
  // report is compared with it.
  ServiceRecord stored = record_;
  for (BackendRecord& backend : stored.backends) {
    if (!backend.drain) continue;
    // The state from the checks moves to `checked_state`, so a drained backend that is healthy is
    // stored as unhealthy with `checked_state` healthy.
    backend.checked_state = std::exchange(backend.state, HealthState::Unhealthy);
    backend.reason = kDrainedReason;
  }
  JsonWriter(out).value(stored);
}

}  // namespace glanth
