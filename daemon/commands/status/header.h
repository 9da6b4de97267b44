// The two lines about the store and the daemon with which every view but JSON begins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/colour.h"
#include "daemon/commands/status/lines.h"
#include "daemon/store/store_status.h"

namespace glanth {

std::string store_line(std::string_view store_path);

Lines status_header(const StoreStatus& status, std::string_view store_path, uint64_t now_ms,
                    ColourMode colour);

}  // namespace glanth
