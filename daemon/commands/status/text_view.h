// What `glanth status` shows below its header: the peer group, then each service with a line for each
// backend.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/colour.h"
#include "daemon/commands/status/lines.h"
#include "daemon/commands/status/peer_view.h"
#include "daemon/store/store_status.h"

namespace glanth {

// The lines to show in reverse video.
struct Highlights {
  std::set<std::string> services;
  std::set<BackendKey> backends;
};

Lines render_service_status(const StoreStatus& status, uint64_t now_ms, ColourMode colour,
                            const Highlights& highlights = {});

}  // namespace glanth
