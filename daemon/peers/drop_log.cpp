/*
 * Warns of a dropped datagram unless its source and reason still have an unexpired entry, left by
 * an earlier warning.
 */
#include "daemon/peers/drop_log.h"

#include <algorithm>

#include "daemon/log/warning_limiter.h"
#include "daemon/peers/log.h"

namespace glanth {
namespace {

constexpr size_t kMaxEntries = 1024;

}  // namespace

void DropLog::note(const SocketAddress& source, Origin origin, RejectReason reason, Instant now) {
  if (now >= first_expiry_) forget_old_entries(now);
  // The purge comes first, so that expired entries make room before this test. At 1024 entries a
  // stranger is neither entered nor logged, while a member still can be.
  if (quiet_until_.size() >= kMaxEntries && origin == Origin::Stranger) return;
  if (!quiet_until_.try_emplace({source, reason}, now + kWarningPause).second) return;
  kGroupLog.warn(
      {{"source", source}, {"reason", to_string(reason)}},
      "dropped peer message from {} ({}); further ones from it for this reason are not logged for {}s",
      source, to_string(reason), kWarningPause.count());
}

void DropLog::forget_old_entries(Instant now) {
  std::erase_if(quiet_until_, [now](const auto& entry) { return entry.second <= now; });
  first_expiry_ = now + kWarningPause;
  for (const auto& [key, expiry] : quiet_until_) first_expiry_ = std::min(first_expiry_, expiry);
}

}  // namespace glanth
