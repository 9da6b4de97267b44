// The writer's copy of every service. It applies the writer's messages, shows the changes in the live view,
// and remembers which keys of the store are out of date. It belongs to the writer's task.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/store/saved_history.h"
#include "daemon/store/service_state.h"
#include "daemon/store/store_batch.h"
#include "daemon/store/writer_message.h"
#include "daemon/view/state_table.h"

namespace glanth {

enum class Urgency : uint8_t { NextHeartbeat, AtOnce };

class ServiceTable {
 public:
  ServiceTable(std::shared_ptr<StateTable> view, Histories saved_history)
      : view_(std::move(view)), unclaimed_histories_(std::move(saved_history)) {}

  // Puts the deletion of what is no longer configured in the batch.
  void apply_services_changed(const ServicesChanged& message, StoreBatch& batch);

  Urgency apply_check_results(CheckReports reports);
  void count_not_counted(const CheckNotCounted& message);
  void apply_task_restart(const CheckTaskRestarted& message, uint64_t now_ms);

  // Shows DNS what the messages since the last call have changed. A row takes time in proportion to the
  // backends of its service, so one is not made for each message.
  void publish_outdated_rows();

  // Puts each record and history that has changed since the last call in the batch.
  void write_changes(StoreBatch& batch);

  // Those added to the histories since the start, whether or not they are still kept.
  uint64_t changes_of_state() const { return changes_of_state_; }

 private:
  struct Service {
    ServiceState state;
    bool record_dirty = false;
    bool history_dirty = false;
    bool row_outdated = false;
  };

  struct Place {
    size_t service;
    size_t backend;
  };

  Service make_service(const ServicePlan& plan, Service* previous);
  void publish_all(const ServicesChanged& message);
  void publish_figures(Place place);
  PlacedFigures figures_at(Place place) const;
  void note_change(size_t service, Outdated outdated);

  std::shared_ptr<StateTable> view_;
  Histories unclaimed_histories_;  // Saved by an earlier run; empty once the services are known.
  std::vector<Service> services_;  // In name order.
  boost::unordered_flat_map<uint64_t, Place> places_;  // By generation.

  // The services that have the flag of the same name.
  std::vector<size_t> record_dirty_;
  std::vector<size_t> row_outdated_;
  uint64_t changes_of_state_ = 0;
};

}  // namespace glanth
