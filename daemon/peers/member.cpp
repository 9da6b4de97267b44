/*
 * Tracks one member by its messages and by the passing of time. A message is first judged by
 * check_timeliness(), which may sample the clock but does not record the number as seen. Only
 * accept() does that, and it also marks the member live and learns its frame kind. The two reviews
 * then turn silence and clock samples into changes of state.
 */
#include "daemon/peers/member.h"

#include <algorithm>

#include "base/decimal.h"
#include "daemon/peers/log.h"

namespace glanth {
namespace {

constexpr std::chrono::seconds kLivenessLimit = 3s;
constexpr std::chrono::seconds kStaleLimit = 5s;
constexpr std::chrono::seconds kClockExpiry = 10s;

// One slow datagram must not raise the warning, nor a clock near the limit make it come and go.
constexpr size_t kClockSamples = 3;
constexpr int64_t kOutOfLimitsMs = 2000;
constexpr uint64_t kWithinLimitsMs = 1500;

// Subtracts the smaller from the larger, as unsigned values would wrap around: 1000 against 3500
// gives -2500. Gaps too large for int64_t are clamped.
int64_t difference_ms(uint64_t theirs, uint64_t ours) {
  return theirs >= ours ? saturating_cast<int64_t>(theirs - ours) : -saturating_cast<int64_t>(ours - theirs);
}

bool are_out_of_limits(const std::deque<int64_t>& samples) {
  // Samples of 2100, 2600 and 2000 are out of limits; 2100, 1900 and 2600 are not, nor are large
  // ones of mixed sign.
  const auto [lowest, highest] = std::ranges::minmax(samples);
  return samples.size() == kClockSamples && (lowest >= kOutOfLimitsMs || highest <= -kOutOfLimitsMs);
}

}  // namespace

std::optional<int64_t> MemberState::clock_offset_ms() const {
  if (!clock_) return std::nullopt;
  return clock_->samples.back();
}

Result<void, RejectReason> MemberState::check_timeliness(const PeerMessage& message, Moment now) {
  const bool replayed = replay_.is_replay(message.number, message.ts);
  const int64_t offset_ms = difference_ms(message.ts, now.unix_ms);
  // A replay carries an old timestamp, which would pass for a clock that runs behind.
  if (!replayed) sample_clock(offset_ms, now.monotonic);
  // An offset of exactly 5000 ms passes. A replay that is also stale is reported as Stale.
  if (magnitude(offset_ms) > to_millis(kStaleLimit)) return std::unexpected(RejectReason::Stale);
  if (replayed) return std::unexpected(RejectReason::Replay);
  return {};
}

void MemberState::accept(const PeerMessage& message, FrameKind frame, Instant now) {
  replay_.accept(message.number, message.ts);
  last_accepted_ = now;
  learn_frame_kind(message, frame);
  if (!std::exchange(live_, true)) kGroupLog.info({{"peer", address_}}, "peer {} is live", address_);
}

void MemberState::warn_of_plaintext(Instant now) {
  if (!plaintext_warning_.admit(now)) return;
  kGroupLog.warn({{"peer", address_}}, "peer {} sends plaintext messages (GQP1); set encrypt = true there",
                 address_);
}

void MemberState::review_liveness(Instant now) {
  if (!live_ || now - last_accepted_ <= kLivenessLimit) return;
  live_ = false;
  kGroupLog.info({{"peer", address_}}, "peer {} is not live (no valid message for {}s)", address_,
                 kLivenessLimit.count());
}

void MemberState::review_clock(Instant now) {
  if (!clock_) return;
  const int64_t latest = clock_->samples.back();
  // The latest sample alone ends the warning, while three are needed to start it. This test comes
  // before the expiry, so a good last sample is reported as a recovery even when it is old.
  if (clock_->out_of_limits && magnitude(latest) < kWithinLimitsMs) {
    clock_->out_of_limits = false;
    kGroupLog.info({{"peer", address_}}, "clock of peer {} is within limits again", address_);
  } else if (now - clock_->measured_at > kClockExpiry) {
    if (clock_->out_of_limits) {
      kGroupLog.info({{"peer", address_}},
                     "no clock offset of peer {} measured for {} s; the clock offset state is cleared",
                     address_, kClockExpiry.count());
    }
    clock_.reset();
  } else if (!clock_->out_of_limits && are_out_of_limits(clock_->samples)) {
    clock_->out_of_limits = true;
    kGroupLog.warn({{"peer", address_}, {"offset_ms", latest}},
                   "clock of peer {} is {} s {} this host; messages more than {} s apart are dropped",
                   address_, rounded_seconds(magnitude(latest)), latest >= 0 ? "ahead of" : "behind",
                   kStaleLimit.count());
  }
}

void MemberState::sample_clock(int64_t offset_ms, Instant now) {
  // From the first sample on, `samples` is never empty while clock_ is set; the calls of back()
  // and minmax() depend on that.
  if (!clock_) clock_ = Clock();
  if (clock_->samples.size() == kClockSamples) clock_->samples.pop_front();
  clock_->samples.push_back(offset_ms);
  clock_->measured_at = now;
}

void MemberState::learn_frame_kind(const PeerMessage& message, FrameKind frame) {
  // A GQP4 frame says nothing about GQP3, so the earlier choice stands. A GQP1 frame, by contrast,
  // resets it to GQP2.
  if (frame == FrameKind::Gqp4) return;
  const bool takes_gqp3 = frame == FrameKind::Gqp3 || (frame == FrameKind::Gqp2 && message.gqp3);
  if (std::exchange(use_gqp3_, takes_gqp3) == takes_gqp3) return;
  const std::string_view format = to_string(takes_gqp3 ? FrameKind::Gqp3 : FrameKind::Gqp2);
  kGroupLog.info({{"peer", address_}, {"format", format}}, "sending {} to peer {} from now on", format,
                 address_);
}

}  // namespace glanth
