// Where the peer task leaves word for a backend's check task that another member has seen the backend fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/address.h"
#include "runtime/wakeup.h"

namespace glanth {

struct PeerDownNotice {
  std::string reason;  // As received: not safe to display.
  SocketAddress peer;
};

class PeerSlot {
 public:
  // Replaces a notice that was not taken yet. Any thread may call it.
  void put(PeerDownNotice notice);

  std::optional<PeerDownNotice> try_take();

  // Cancelling the wait loses nothing.
  Task<PeerDownNotice> take();

 private:
  std::mutex mutex_;
  std::optional<PeerDownNotice> notice_;
  Wakeup filled_;
};

}  // namespace glanth
