// The figures of the peer group that the metrics page shows. Any thread may read and write them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/address.h"

namespace glanth {

// The first check that a received datagram failed.
enum class RejectReason : uint8_t { Malformed, Auth, Sender, Site, Stale, Replay, Plaintext };

inline constexpr std::array kRejectReasons{
    RejectReason::Malformed, RejectReason::Auth,   RejectReason::Sender,    RejectReason::Site,
    RejectReason::Stale,     RejectReason::Replay, RejectReason::Plaintext,
};

// "malformed", "auth", "sender", "site", "stale", "replay" or "plaintext".
std::string_view to_string(RejectReason reason);

class PeerStats {
 public:
  using Figure = std::atomic<uint64_t>;

  struct Members {
    std::map<SocketAddress, bool> live;
    std::map<SocketAddress, int64_t> clock_offsets_ms;  // The member's clock minus ours.
  };

  Members members() const;
  void set_members(Members members);

  Figure& rejected(RejectReason reason) { return rejected_[std::to_underlying(reason)]; }
  const Figure& rejected(RejectReason reason) const { return rejected_[std::to_underlying(reason)]; }

  Figure down_sent;
  Figure down_received;
  Figure results_sent;
  Figure results_received;
  Figure disagreements;    // A gauge.
  Figure silent_checkers;  // A gauge.
  Figure queue_dropped;
  Figure checks_skipped;

 private:
  std::array<Figure, kRejectReasons.size()> rejected_;
  mutable std::mutex mutex_;
  Members members_;
};

}  // namespace glanth
