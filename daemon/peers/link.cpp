/*
 * Hands messages to the peer task through a bounded queue; those that find it full are counted
 * and, at a limited rate, logged.
 */
#include "daemon/peers/link.h"

#include "daemon/log/log.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::peers::stats");

}  // namespace

void PeerLink::enqueue(PeerQueueMessage message, Instant now) {
  if (queue.send(std::move(message)) != SendStatus::Full) return;
  const uint64_t dropped = ++stats.queue_dropped;
  // The count above is taken outside this lock, which guards warning_.
  const std::scoped_lock lock(warning_mutex_);
  if (!warning_.admit(now)) return;
  kLog.warn(
      "the peer task is behind: a down or result message was not sent ({} so far); see "
      "glanth_peer_queue_dropped_total",
      dropped);
}

}  // namespace glanth
