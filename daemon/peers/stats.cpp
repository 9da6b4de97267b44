#include "daemon/peers/stats.h"

namespace glanth {

std::string_view to_string(RejectReason reason) {
  switch (reason) {
    case RejectReason::Malformed: return "malformed";
    case RejectReason::Auth: return "auth";
    case RejectReason::Sender: return "sender";
    case RejectReason::Site: return "site";
    case RejectReason::Stale: return "stale";
    case RejectReason::Replay: return "replay";
    case RejectReason::Plaintext: return "plaintext";
  }
  std::unreachable();
}

PeerStats::Members PeerStats::members() const {
  const std::scoped_lock lock(mutex_);
  return members_;
}

void PeerStats::set_members(Members members) {
  const std::scoped_lock lock(mutex_);
  members_ = std::move(members);
}

}  // namespace glanth
