// What the live view remembers from one reading of the store to the next, in order to show what changed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "daemon/commands/status/liveness.h"
#include "daemon/commands/status/text_view.h"

namespace glanth {

class ChangeTracker {
 public:
  // Takes a new reading, and gives the lines that differ from the one before. What is new does not differ.
  Highlights observe(const StoreStatus& status, uint64_t now_ms);

  // The section "recent changes:", of the daemon and of the backends; nothing while there are none.
  Lines render_recent_changes(uint64_t now_ms) const;

 private:
  StoreStatus previous_;
  std::optional<Liveness> liveness_;
  std::deque<std::pair<uint64_t, std::string>> daemon_changes_;  // With their times, newest first.
};

}  // namespace glanth
