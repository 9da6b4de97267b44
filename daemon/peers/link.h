// Everything that the check tasks, on their threads, share with the peer task.
#pragma once

#include <mutex>

#include "daemon/log/warning_limiter.h"
#include "daemon/peers/message.h"
#include "daemon/peers/quorum.h"
#include "daemon/peers/stats.h"
#include "runtime/channel.h"

namespace glanth {

using PeerQueueMessage = std::variant<PeerDown, PeerResult>;

class PeerLink {
 public:
  static constexpr size_t kQueueCapacity = 4096;

  explicit PeerLink(const SocketAddress& own) : quorum(own) {}

  // Never holds up a check: when the queue is full, the message is dropped and counted.
  void enqueue(PeerQueueMessage message, Instant now);

  QuorumState quorum;
  PeerStats stats;
  const Channel<PeerQueueMessage> queue{kQueueCapacity};

 private:
  std::mutex warning_mutex_;
  WarningLimiter warning_;
};

}  // namespace glanth
