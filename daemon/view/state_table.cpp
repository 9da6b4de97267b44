/*
 * Passes rows and figures from the writer to its readers. Each directory and row has an owning
 * pointer under rows_mutex_ and an atomic copy of its address; a reader compares that address with
 * what it holds, and locks only when they differ. Figures go another way: they are changed in
 * place and copied out whole under figures_mutex_.
 */
#include "daemon/view/state_table.h"

#include "format/heartbeat.h"

namespace glanth {

template <typename T>
void StateTable::publish(Latest<T>& latest, std::shared_ptr<T> object) {
  const std::scoped_lock lock(rows_mutex_);
  // The swap leaves the old object in the parameter, which outlives the lock, so it is not freed
  // while readers wait.
  latest.owner.swap(object);
  latest.address = latest.owner.get();
}

template <typename T>
void StateTable::catch_up(const Latest<T>& latest, std::shared_ptr<T>& held) const {
  if (latest.address == held.get()) return;
  const std::shared_ptr<T> outdated = std::move(held);  // Freed after the lock is released.
  const std::scoped_lock lock(rows_mutex_);
  held = latest.owner;
}

// Looks in the directory that is still published, so replace_services must call this before it
// publishes the new one. A name not found there starts a rotation of its own.
std::shared_ptr<RotationState> StateTable::rotation_of(std::string_view name) const {
  const Directory* directory = directory_.owner.get();
  const auto place = directory ? directory->names.find(name) : std::nullopt;
  return place ? directory->rows[*place].owner->rotation : std::make_shared<RotationState>();
}

void StateTable::replace_services(std::vector<PublishedService> services, std::optional<std::string> site) {
  site_ = std::move(site);
  std::vector<std::string> names;
  names.reserve(services.size());
  for (const PublishedService& service : services) names.push_back(service.record.name);
  auto directory = std::make_shared<Directory>(std::move(names));

  std::vector<ServiceFigures> figures;
  figures.reserve(services.size());
  for (PublishedService& service : services) {
    auto rotation = rotation_of(service.record.name);
    auto row =
        std::make_shared<const ServiceRow>(service.record, service.dns_ttl, std::move(rotation), site_);
    // One entry is added to figures for each service, so its size is the place of this one.
    publish(directory->rows[figures.size()], row);
    figures.push_back({std::move(row), std::move(service.backends)});
  }
  // By now each row is in place, so a reader that finds the new directory finds no empty row in
  // it.
  publish(directory_, std::move(directory));

  const std::scoped_lock lock(figures_mutex_);
  figures_.services.swap(figures);
  ready_ = true;
}

void StateTable::publish_service_row(size_t service, const ServiceRecord& record) {
  Latest<const ServiceRow>& latest = directory_.owner->rows[service];
  auto row = std::make_shared<const ServiceRow>(record, latest.owner->dns_ttl, latest.owner->rotation, site_);
  publish(latest, row);

  const std::scoped_lock lock(figures_mutex_);
  figures_.services[service].row.swap(row);
}

void StateTable::publish_backend_figures(std::span<const PlacedFigures> figures) {
  const std::scoped_lock lock(figures_mutex_);
  for (const PlacedFigures& placed : figures) {
    figures_.services[placed.service].backends[placed.backend] = placed.figures;
  }
}

void StateTable::publish_writer_figures(const WriterFigures& figures) {
  const std::scoped_lock lock(figures_mutex_);
  figures_.writer = figures;
}

std::optional<Figures> StateTable::copy_figures() const {
  const std::scoped_lock lock(figures_mutex_);
  if (!ready_) return std::nullopt;
  return figures_;
}

bool ViewReader::refresh() {
  // Before the first publication both sides are null, so nothing is fetched and the result is
  // false.
  if (table_->directory_.address != directory_.get()) {
    table_->catch_up(table_->directory_, directory_);
    // Places belong to one directory, so the rows held from the old one are dropped. find_service
    // fetches each again when it is first asked for.
    rows_.assign(directory_->rows.size(), nullptr);
  }
  const bool vouched = monotonic_now() - table_->current_at() <= from_millis(kDefaultMaxStalenessMs);
  freshness_ = vouched ? Freshness::Fresh : Freshness::Stale;
  return directory_ != nullptr;
}

const ServiceRow* ViewReader::find_service(std::string_view name) {
  const auto place = directory_->names.find(name);
  if (!place) return nullptr;
  table_->catch_up(directory_->rows[*place], rows_[*place]);
  return rows_[*place].get();
}

}  // namespace glanth
