// The writer's own copy of one service: its record, its history and what is counted for its backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/store/writer_message.h"
#include "daemon/view/figures.h"
#include "format/records.h"

namespace glanth {

// What a change has made out of date, besides the stored record.
struct Outdated {
  bool row = false;             // A choice among the backends could now be another.
  size_t changes_of_state = 0;  // Added to the history.
};

// A backend is known by its place in the record.
class ServiceState {
 public:
  // A backend of the previous configuration keeps its counters, and its state too if its generation is the
  // same. The history keeps only the backends of the plan.
  ServiceState(const ServicePlan& plan, const ServiceState* previous, ServiceHistory history);

  // `state` is what the checks give, for a drained backend too.
  const ServiceRecord& record() const { return record_; }
  BackendFigures figures(size_t backend) const;

  Outdated apply_check_result(size_t backend, CheckReport report);
  Outdated apply_task_restart(size_t backend, uint64_t generation, uint64_t now_ms);
  void count_check(size_t backend, OutcomeKind outcome);
  void count_checks(size_t backend, const CheckCounts& checks);

  // Appends the record's JSON, in which a drained backend is unhealthy so that no reader chooses it.
  void write_stored_record(std::string& out) const;

  const ServiceHistory& history() const { return history_; }
  ServiceHistory take_history() { return std::move(history_); }

 private:
  struct Tracking {
    uint64_t generation = 0;
    BackendCounters counters;
    bool in_pool = false;
  };

  void take_over_from(const ServiceState& previous);
  void set_state(size_t backend, HealthState state);
  void apply_folded(size_t backend, const FoldedReports& folded);
  void note_recovery(size_t backend, const HistoryEntry& entry);
  void note_transition(size_t backend, HistoryEntry entry);
  void record_history(size_t backend, HistoryEntry entry);

  // Says whether the pool has changed.
  bool update_fastest_pool();

  ServiceRecord record_;
  std::vector<Tracking> tracking_;  // One for each backend.
  size_t usable_backends_ = 0;
  ServiceHistory history_;  // No backend in it is without entries.
};

}  // namespace glanth
