// Every change of the published state, as it reaches the writer. Any thread may send.
//
// Each check task has a generation that no other has had, and that alone says which backend a message is
// about. The messages of a task that has been replaced are dropped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/config/config.h"
#include "daemon/view/figures.h"
#include "format/records.h"
#include "runtime/wakeup.h"

namespace glanth {

// The earlier reports of a backend that were folded into its latest one, while the writer was behind.
struct FoldedReports {
  BackendCounters counted;                // Their checks and changes of state.
  std::vector<HistoryEntry> transitions;  // Oldest first, and no more than a history keeps.
};

// One counted check, and those folded into it.
struct CheckReport {
  uint64_t generation = 0;
  uint64_t checked_at = 0;             // Milliseconds since 1970.
  std::optional<uint64_t> latency_us;  // Smoothed.
  std::optional<std::string> reason;   // None for a check that passed.
  std::optional<HealthState> from;     // Only when this check changed the state.
  HealthState state = HealthState::Unknown;
  OutcomeKind outcome = OutcomeKind::Up;
  std::shared_ptr<FoldedReports> folded;  // Mostly none. Copied before it is changed, if it is shared.

  bool changes_state() const { return from || (folded && !folded->transitions.empty()); }
};

// Oldest first. If one of them changed a state, all are committed at once.
using CheckReports = std::vector<CheckReport>;

struct ServicePlan {
  std::string name;
  std::vector<BackendConfig> backends;
  std::vector<uint64_t> generations;  // One for each backend.
  std::optional<uint32_t> dns_ttl;
  uint64_t slow_start_ms = 0;
  OnAllDown on_all_down = OnAllDown::Open;
  Balance balance = Balance::RoundRobin;
};

// At start-up and at every reload, before a task of a new generation can report.
struct ServicesChanged {
  std::vector<ServicePlan> plans;  // In name order.
  std::optional<std::string> site;
};

// A check that was made, but whose result the votes of the peers set aside.
struct CheckNotCounted {
  uint64_t generation = 0;
  OutcomeKind outcome = OutcomeKind::Up;
  CheckCounts folded{};  // The earlier ones, while the writer was behind.
};

struct PeersStatus {
  std::string status_json;
};

// Before the new task can report.
struct CheckTaskRestarted {
  uint64_t ended_generation = 0;
  uint64_t generation = 0;
};

// The writer answers when it has come this far. By then the view shows the services that were sent before.
struct CatchUp {
  Wakeup done;
};

// The writer answers by ending, after a last commit that marks the daemon as stopped.
struct Stop {};

using WriterMessage = std::variant<CheckReports, ServicesChanged, CheckNotCounted, PeersStatus,
                                   CheckTaskRestarted, CatchUp, Stop>;

}  // namespace glanth
