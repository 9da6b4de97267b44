// Whether a daemon is at work on the store, by the one rule that every view of `status` uses.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "daemon/store/store_status.h"
#include "format/heartbeat.h"

namespace glanth {

enum class Liveness : uint8_t { Running, Stale, Stopped };

inline Liveness daemon_liveness(const StoreStatus& status, uint64_t now_ms) {
  if (status.heartbeat == kStoppedHeartbeat) return Liveness::Stopped;
  return is_stale(status.heartbeat, now_ms, kDefaultMaxStalenessMs) ? Liveness::Stale : Liveness::Running;
}

constexpr std::string_view to_string(Liveness liveness) {
  switch (liveness) {
    case Liveness::Running: return "running";
    case Liveness::Stale: return "stale";
    case Liveness::Stopped: return "stopped";
  }
  std::unreachable();
}

}  // namespace glanth
