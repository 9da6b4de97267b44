// The live view of every service. The writer alone publishes in it; DNS threads answer from it through a
// ViewReader each, and the metrics page takes copies of it on any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "daemon/view/figures.h"
#include "daemon/view/name_index.h"
#include "daemon/view/service_row.h"

namespace glanth {

struct PublishedService {
  ServiceRecord record;
  std::optional<uint32_t> dns_ttl;
  std::vector<BackendFigures> backends;
};

class StateTable {
 public:
  // Readers see the old services or the new, never a mixture. The first call makes the view ready. From now
  // on a service is known by its place in this list, which is in name order.
  void replace_services(std::vector<PublishedService> services, std::optional<std::string> site);

  // For a record that has changed in something that a choice depends on.
  void publish_service_row(size_t service, const ServiceRecord& record);

  void publish_backend_figures(std::span<const PlacedFigures> figures);
  void publish_writer_figures(const WriterFigures& figures);

  // The instant up to which the writer vouches that the view is current, as with each heartbeat of the store.
  void mark_current(Instant at) { current_at_.store(at, std::memory_order_relaxed); }
  Instant current_at() const { return current_at_.load(std::memory_order_relaxed); }

  // Nothing until the view is ready.
  std::optional<Figures> copy_figures() const;

 private:
  friend class ViewReader;

  // Lets a reader learn without a lock whether what it holds is still the latest. Since it holds the object,
  // no other can come to have its address.
  template <typename T>
  struct Latest {
    std::shared_ptr<T> owner;  // Under `rows_mutex_`.
    std::atomic<T*> address = nullptr;
  };

  // The services of one configuration.
  struct Directory {
    explicit Directory(std::vector<std::string> services)
        : rows(services.size()), names(std::move(services)) {}

    std::vector<Latest<const ServiceRow>> rows;
    NameIndex names;
  };

  template <typename T>
  void publish(Latest<T>& latest, std::shared_ptr<T> object);

  template <typename T>
  void catch_up(const Latest<T>& latest, std::shared_ptr<T>& held) const;

  std::shared_ptr<RotationState> rotation_of(std::string_view name) const;

  std::optional<std::string> site_;  // The writer's alone.

  mutable std::mutex rows_mutex_;  // Held only to copy or swap one pointer.
  Latest<Directory> directory_;

  std::atomic<Instant> current_at_{};

  mutable std::mutex figures_mutex_;
  Figures figures_;
  bool ready_ = false;
};

// One thread's way into the view. It takes no lock and writes nothing shared, except once after each change.
class ViewReader {
 public:
  explicit ViewReader(std::shared_ptr<const StateTable> table) : table_(std::move(table)) {}

  // Begins one answer, which then sees the services of one configuration. False until the view is ready,
  // and then nothing else may be called.
  bool refresh();

  // Of the view at the last `refresh`: stale once the writer has not vouched for it for as long as a
  // client allows the store's heartbeat by default.
  Freshness freshness() const { return freshness_; }

  // The latest row of that service, or null. It lasts until the next call of this or of `refresh`.
  const ServiceRow* find_service(std::string_view name);

  bool has_service_below(std::string_view name) const { return directory_->names.has_service_below(name); }

 private:
  std::shared_ptr<const StateTable> table_;
  std::shared_ptr<StateTable::Directory> directory_;
  std::vector<std::shared_ptr<const ServiceRow>> rows_;
  Freshness freshness_ = Freshness::Stale;
};

}  // namespace glanth
