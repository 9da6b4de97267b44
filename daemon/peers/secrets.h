// The secrets in use while a group changes from one to the next. The members take up a new secret at
// different times, so each goes on signing with the old one for a while, and accepts it for twice as long.
#pragma once

#include <optional>
#include <vector>

#include "base/clock.h"
#include "daemon/peers/secret.h"

namespace glanth {

inline constexpr std::chrono::seconds kSignWithPreviousFor = 60s;
inline constexpr std::chrono::seconds kAcceptReplacedFor = 120s;

struct ReplacedSecret {
  bool signs(Instant now) const { return now - changed_at < kSignWithPreviousFor; }
  bool is_accepted(Instant now) const { return now - changed_at < kAcceptReplacedFor; }

  PeerSecret secret;
  Instant changed_at;
};

class PeerSecrets {
 public:
  explicit PeerSecrets(PeerSecret current, std::optional<ReplacedSecret> previous = std::nullopt)
      : current_(std::move(current)), previous_(std::move(previous)) {}

  const PeerSecret& current() const { return current_; }
  const PeerSecret& signing(Instant now) const;

  // In the order in which they are tried.
  std::vector<const PeerSecret*> accepted(Instant now) const;

  void rotate(PeerSecret next, Instant now);

  // Drops, and so wipes, the secrets that are no longer accepted.
  void forget_expired(Instant now);

 private:
  PeerSecret current_;
  std::optional<ReplacedSecret> previous_;
  std::vector<ReplacedSecret> retired_;  // Accepted for a while, never signed with.
};

}  // namespace glanth
