// What a plugin has to supply in order to be served.
#pragma once

#include <string_view>

#include "base/address.h"
#include "base/check_error.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/options.h"
#include "runtime/task.h"

namespace glanth {

// Whom one check asks, and how long it may take. The runner cancels the check at the deadline.
struct Probe {
  SocketAddress target;
  Duration budget;
  Instant deadline;

  // For the files that the check reads, which it names when they are not read by the deadline.
  ReadLimit read_limit() const { return {deadline, budget}; }
};

struct Plugin {
  std::string_view name;

  // May block, but should wait for no file much longer than 2 seconds: it runs on a pool of its own, whose
  // threads the validations of a load share, and its answer holds up the answers of those behind it.
  OptionErrors (*validate)(const Table& options);

  // Runs on one of the check loops.
  Task<CheckResult<>> (*check)(Probe probe, Table options);

  // 1 for a plugin whose checks share something that belongs to a loop.
  size_t most_loops;
};

}  // namespace glanth
