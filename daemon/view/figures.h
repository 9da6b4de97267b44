// What the writer reports for the metrics page. Times are milliseconds since 1970.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "daemon/view/service_row.h"
#include "format/lmdb.h"

namespace glanth {

enum class OutcomeKind : uint8_t { Up, Down, Error };

// By OutcomeKind.
using CheckCounts = std::array<uint64_t, 3>;

// Since the backend appeared in the running daemon.
struct BackendCounters {
  CheckCounts checks{};
  std::array<uint64_t, 3> transitions{};  // By the new HealthState.

  bool operator==(const BackendCounters&) const = default;
};

struct BackendFigures {
  HealthState state = HealthState::Unknown;
  std::optional<uint64_t> checked_at;
  std::optional<uint64_t> latency_us;
  BackendCounters counters;
};

// Of the backend at that place in the row of the service at that place.
struct PlacedFigures {
  size_t service = 0;
  size_t backend = 0;
  BackendFigures figures;
};

struct ServiceFigures {
  std::shared_ptr<const ServiceRow> row;
  std::vector<BackendFigures> backends;  // In the order of the row's.
};

struct WriterFigures {
  uint64_t started_at_ms = 0;
  uint64_t commit_failures = 0;
  uint64_t commit_stalls = 0;
  uint64_t clock_jumps = 0;
  std::optional<uint64_t> last_commit_ms;
  std::optional<StoreSizes> store_sizes;
};

struct Figures {
  WriterFigures writer;
  std::vector<ServiceFigures> services;  // In name order.
};

}  // namespace glanth
