/*
 * Applies the writer's messages to the services and gathers what has to reach the view and the
 * store. Reports name a backend by the generation of its check, which places_ turns into a service
 * and a backend index; an unknown generation is ignored. Figures go to the view as messages are
 * applied, while rows and stored records wait in lists of services until publish_outdated_rows and
 * write_changes empty them. A new configuration rebuilds all of this and publishes everything
 * anew.
 */
#include "daemon/store/service_table.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "format/keys.h"

namespace glanth {
namespace {

// Enough to make the lock's cost small beside the results', with no memory kept for a writer that fell
// behind.
constexpr size_t kFiguresPerLock = 64;

}  // namespace

void ServiceTable::apply_services_changed(const ServicesChanged& message, StoreBatch& batch) {
  // The old services must live until the end of the method: `left_over` points into them and its
  // keys are views of their names.
  std::vector<Service> old_services = std::exchange(services_, {});
  std::unordered_map<std::string_view, Service*> left_over;
  for (Service& service : old_services) left_over.emplace(service.state.record().name, &service);

  // The indexes in these lists belong to the old order. Nothing pending is lost: each new service
  // is marked for writing below, make_service carries over an unwritten history, and publish_all
  // covers the rows.
  places_.clear();
  record_dirty_.clear();
  row_outdated_.clear();
  services_.reserve(message.plans.size());
  for (const ServicePlan& plan : message.plans) {
    const size_t service = services_.size();
    const auto previous = left_over.extract(plan.name);
    services_.push_back(make_service(plan, previous ? previous.mapped() : nullptr));
    note_change(service, {});
    for (size_t backend = 0; backend < plan.generations.size(); ++backend) {
      places_.emplace(plan.generations[backend], Place{service, backend});
    }
  }

  // What no plan has extracted is a service that the configuration dropped, so both its keys are
  // deleted.
  for (const auto& [name, service] : left_over) {
    batch.write(service_key(name), std::nullopt);
    batch.write(history_key(name), std::nullopt);
  }
  // Saved histories get one chance to be claimed. The map is left empty, so a service added by a
  // later message starts without one.
  for (const auto& [name, history] : std::exchange(unclaimed_histories_, {})) {
    batch.write(history_key(name), std::nullopt);
  }
  publish_all(message);
}

ServiceTable::Service ServiceTable::make_service(const ServicePlan& plan, Service* previous) {
  if (previous) {
    // Counted before take_history moves the entries away. If three backends had history and the
    // plan keeps two of them, the counts differ and the shorter history has to be written.
    const size_t backends_with_history = previous->state.history().backends.size();
    ServiceState state(plan, &previous->state, previous->state.take_history());
    const bool pruned = state.history().backends.size() != backends_with_history;
    return {.state = std::move(state), .history_dirty = previous->history_dirty || pruned};
  }
  // The handle still holds its node after the history has been moved out, so `empty` tells whether
  // one was saved. A claimed history is written again, since the plan may have pruned it.
  const auto saved = unclaimed_histories_.extract(plan.name);
  return {.state = ServiceState(plan, nullptr, saved ? std::move(saved.mapped()) : ServiceHistory()),
          .history_dirty = !saved.empty()};
}

// The view gets the services in the order of services_, which is that of the plans, so the indexes
// passed to it later mean the same service.
void ServiceTable::publish_all(const ServicesChanged& message) {
  std::vector<PublishedService> published;
  published.reserve(services_.size());
  for (size_t service = 0; service < services_.size(); ++service) {
    const ServiceState& state = services_[service].state;
    std::vector<BackendFigures> figures(state.record().backends.size());
    for (size_t backend = 0; backend < figures.size(); ++backend) figures[backend] = state.figures(backend);
    published.push_back({state.record(), message.plans[service].dns_ttl, std::move(figures)});
  }
  view_->replace_services(std::move(published), message.site);
}

Urgency ServiceTable::apply_check_results(CheckReports reports) {
  // One change of state among the reports is enough for AtOnce, and later reports do not lower it
  // again.
  Urgency urgency = Urgency::NextHeartbeat;
  std::array<PlacedFigures, kFiguresPerLock> figures;
  size_t waiting = 0;
  for (CheckReport& report : reports) {
    const auto found = places_.find(report.generation);
    if (found == places_.end()) continue;
    const Place place = found->second;
    // Asked before the report is moved into the state.
    if (report.changes_state()) urgency = Urgency::AtOnce;
    ServiceState& state = services_[place.service].state;
    note_change(place.service, state.apply_check_result(place.backend, std::move(report)));
    // Taken after the report is applied, so the figures include it. 150 known reports are
    // published as 64, 64 and 22.
    figures[waiting++] = figures_at(place);
    if (waiting == figures.size()) {
      view_->publish_backend_figures(figures);
      waiting = 0;
    }
  }
  if (waiting != 0) view_->publish_backend_figures(std::span(figures).first(waiting));
  return urgency;
}

// Only counters change here, and they are not part of the record, so nothing is marked for the
// store.
void ServiceTable::count_not_counted(const CheckNotCounted& message) {
  const auto found = places_.find(message.generation);
  if (found == places_.end()) return;
  const Place place = found->second;
  services_[place.service].state.count_check(place.backend, message.outcome);
  services_[place.service].state.count_checks(place.backend, message.folded);
  publish_figures(place);
}

void ServiceTable::apply_task_restart(const CheckTaskRestarted& message, uint64_t now_ms) {
  const auto ended = places_.find(message.ended_generation);
  if (ended == places_.end()) return;
  // Copied because erasing invalidates the iterator. From here on a late report of the ended
  // generation finds no place and is ignored.
  const Place place = ended->second;
  places_.erase(ended);
  places_.emplace(message.generation, place);
  ServiceState& state = services_[place.service].state;
  note_change(place.service, state.apply_task_restart(place.backend, message.generation, now_ms));
  publish_figures(place);
}

void ServiceTable::publish_figures(Place place) {
  const PlacedFigures figures = figures_at(place);
  view_->publish_backend_figures({&figures, 1});
}

PlacedFigures ServiceTable::figures_at(Place place) const {
  return {place.service, place.backend, services_[place.service].state.figures(place.backend)};
}

// The flags keep a service from being listed twice, however many reports touch it between two
// writes. The record is marked on every call, which write_changes needs: it looks for changed
// histories only among the services listed there.
void ServiceTable::note_change(size_t service, Outdated outdated) {
  Service& changed = services_[service];
  changed.history_dirty |= outdated.changes_of_state > 0;
  changes_of_state_ += outdated.changes_of_state;
  if (!std::exchange(changed.record_dirty, true)) record_dirty_.push_back(service);
  if (outdated.row && !std::exchange(changed.row_outdated, true)) row_outdated_.push_back(service);
}

void ServiceTable::publish_outdated_rows() {
  for (const size_t service : row_outdated_) {
    // The flag is cleared along with the list; if it stayed set, note_change would never list the
    // service again.
    services_[service].row_outdated = false;
    view_->publish_service_row(service, services_[service].state.record());
  }
  row_outdated_.clear();
}

void ServiceTable::write_changes(StoreBatch& batch) {
  std::string json;  // Grows once; the batch gets copies of the exact size.
  for (const size_t dirty : record_dirty_) {
    Service& service = services_[dirty];
    const std::string& name = service.state.record().name;
    service.record_dirty = false;
    json.clear();
    service.state.write_stored_record(json);
    batch.write(service_key(name), json);

    if (!std::exchange(service.history_dirty, false)) continue;
    const ServiceHistory& history = service.state.history();
    // A history without backends deletes its key rather than storing an empty object.
    batch.write(history_key(name), history.backends.empty() ? std::nullopt : std::optional(to_json(history)));
  }
  record_dirty_.clear();
}

}  // namespace glanth
