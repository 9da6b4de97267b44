// One backend's recorded changes, and whether they are too many.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "daemon/store/store_status.h"

namespace glanth {

// Oldest first.
std::span<const HistoryEntry> backend_history(const StoreStatus& status, const ServiceRecord& service,
                                              const BackendRecord& backend);

// How often it went between healthy and unhealthy in the last ten minutes, if that is five times or more.
std::optional<uint64_t> flapping_changes(std::span<const HistoryEntry> history, uint64_t now_ms);

}  // namespace glanth
