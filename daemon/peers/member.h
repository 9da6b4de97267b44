// What this daemon keeps about one other member: whether it is live, how its clock stands, and which frames
// it takes. Every change is logged here. The peer task owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "base/result.h"
#include "daemon/log/warning_limiter.h"
#include "daemon/peers/frame.h"
#include "daemon/peers/message.h"
#include "daemon/peers/moment.h"
#include "daemon/peers/replay_window.h"
#include "daemon/peers/stats.h"

namespace glanth {

class MemberState {
 public:
  explicit MemberState(const SocketAddress& address) : address_(address) {}

  const SocketAddress& address() const { return address_; }
  bool is_live() const { return live_; }
  bool uses_gqp3() const { return use_gqp3_; }

  // The member's clock minus ours, by its latest message.
  std::optional<int64_t> clock_offset_ms() const;
  bool is_clock_out_of_limits() const { return clock_ && clock_->out_of_limits; }

  // Refuses a stale or a replayed message. A stale one still tells how far off the member's clock is.
  Result<void, RejectReason> check_timeliness(const PeerMessage& message, Moment now);

  // For a message that has passed every check.
  void accept(const PeerMessage& message, FrameKind frame, Instant now);

  void warn_of_plaintext(Instant now);

  // Both are called once a second.
  void review_liveness(Instant now);
  void review_clock(Instant now);

 private:
  struct Clock {
    std::deque<int64_t> samples;  // The latest few, oldest first.
    Instant measured_at;
    bool out_of_limits = false;
  };

  void sample_clock(int64_t offset_ms, Instant now);
  void learn_frame_kind(const PeerMessage& message, FrameKind frame);

  SocketAddress address_;
  ReplayWindow replay_;
  std::optional<Clock> clock_;
  Instant last_accepted_;  // Of a live member.
  bool live_ = false;
  bool use_gqp3_ = false;
  WarningLimiter plaintext_warning_;
};

}  // namespace glanth
