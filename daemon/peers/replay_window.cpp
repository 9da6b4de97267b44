/*
 * Keeps a sliding bitmap of accepted sequence numbers for the sender's latest run; callers ask
 * is_replay before accept.
 */
#include "daemon/peers/replay_window.h"

#include <algorithm>

namespace glanth {

bool ReplayWindow::is_replay(MessageNumber number, uint64_t ts) const {
  if (!highest_) return false;
  if (number.boot != highest_->boot) return ts <= last_ts_;
  if (number.seq > highest_->seq) return false;
  const uint64_t behind = highest_->seq - number.seq;
  return behind >= kWidth || seen_[behind];
}

void ReplayWindow::accept(MessageNumber number, uint64_t ts) {
  if (!highest_ || number.boot != highest_->boot) {
    seen_.reset();
    highest_ = number;
  } else if (number.seq > highest_->seq) {
    // With highest 10, accepting 13 shifts by 3: 10 is then bit 3, while 11 and 12 still count as
    // new.
    seen_ <<= number.seq - highest_->seq;
    highest_ = number;
  }
  seen_.set(highest_->seq - number.seq);
  last_ts_ = std::max(last_ts_, ts);
}

}  // namespace glanth
