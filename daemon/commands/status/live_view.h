// `glanth status --watch`: the text view on the whole screen, read anew every second.
#pragma once

#include <optional>
#include <string>

#include "base/colour.h"
#include "daemon/config/config.h"
#include "runtime/task.h"

namespace glanth {

// Runs until a key or a signal ends it. It fails only in setting up: a store that cannot be read, or that
// lacks the service, is shown as an error and tried again.
Task<Result<>> run_live_view(StoreConfig store, std::optional<std::string> service, ColourMode colour);

}  // namespace glanth
