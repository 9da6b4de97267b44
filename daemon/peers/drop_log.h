// Decides which dropped datagrams are logged: one a minute for each source and reason. Anybody can send from
// any address, so strangers get only a bounded share of the table and of the log.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "base/address.h"
#include "base/clock.h"
#include "daemon/peers/stats.h"

namespace glanth {

class DropLog {
 public:
  enum class Origin : uint8_t { Member, Stranger };

  void note(const SocketAddress& source, Origin origin, RejectReason reason, Instant now);

 private:
  void forget_old_entries(Instant now);

  std::map<std::pair<SocketAddress, RejectReason>, Instant> quiet_until_;
  Instant first_expiry_;  // No entry ends earlier, which spares a flood the walk through a full table.
};

}  // namespace glanth
