// What `glanth status --history` shows below its header: each backend's recorded changes, newest first.
#pragma once

#include "daemon/commands/status/lines.h"
#include "daemon/store/store_status.h"

namespace glanth {

Lines render_history(const StoreStatus& status);

}  // namespace glanth
