#include "daemon/peers/secrets.h"

#include <utility>

namespace glanth {

const PeerSecret& PeerSecrets::signing(Instant now) const {
  return previous_ && previous_->signs(now) ? previous_->secret : current_;
}

std::vector<const PeerSecret*> PeerSecrets::accepted(Instant now) const {
  std::vector<const PeerSecret*> secrets{&current_};
  if (previous_ && previous_->is_accepted(now)) secrets.push_back(&previous_->secret);
  for (const ReplacedSecret& retired : retired_) {
    if (retired.is_accepted(now)) secrets.push_back(&retired.secret);
  }
  return secrets;
}

void PeerSecrets::rotate(PeerSecret next, Instant now) {
  ReplacedSecret replaced{std::exchange(current_, std::move(next)), now};
  if (previous_ && previous_->signs(now)) {
    // The secret in between may never have reached every member; the one that we sign with has.
    previous_->changed_at = now;
    retired_.push_back(std::move(replaced));
  } else {
    if (previous_) retired_.push_back(*std::move(previous_));
    previous_ = std::move(replaced);
  }
  forget_expired(now);
}

void PeerSecrets::forget_expired(Instant now) {
  if (previous_ && !previous_->is_accepted(now)) previous_.reset();
  std::erase_if(retired_, [now](const ReplacedSecret& retired) { return !retired.is_accepted(now); });
}

}  // namespace glanth
