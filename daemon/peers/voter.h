// A check task's part in the group: the votes may spare it a check or overrule one, and the others hear of
// its results. It belongs to that task. For a service that is kept out of the group it changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/checker/checker.h"
#include "daemon/peers/link.h"

namespace glanth {

class BackendVoter {
 public:
  struct Progress {
    bool in_fast_run;
    bool has_latency;
  };

  struct Decision {
    CheckOutcome outcome;

    // False while down votes that were counted already are still valid: the result must then neither revive
    // the backend nor add to its failures.
    bool counted = true;

    // The reason of a failure here that the assigned checkers contradict.
    std::optional<std::string> fails_only_here;
  };

  BackendVoter(std::shared_ptr<PeerLink> link, const std::string& service, const std::string& backend);

  PeerSlot& slot() const { return target_->slot; }

  // Begins every cycle. Gives the outcome if the votes settle it, and nothing if the check has to be made.
  std::optional<CheckOutcome> quorum_skip_check(Progress progress, Instant now);

  // After a check that was made.
  Decision quorum_decide(const CheckOutcome& local, Duration interval, Instant now);

  // After a check that was made has turned the backend from healthy to unhealthy.
  void report_down(std::string reason, Instant now);

 private:
  struct Count {
    Tally tally;
    bool is_assigned = false;  // This daemon.
    bool holds = false;
    bool begins_disagreement = false;
  };

  Tally count_votes(const BackendVotes& votes, const std::optional<Vote>& own_vote, Instant now) const;
  Count settle(BackendVotes& votes, const CheckOutcome& local, Instant now) const;
  PeerSubject subject() const { return {target_->service, *digest_, target_->backend}; }

  std::shared_ptr<PeerLink> link_;
  std::shared_ptr<PeerTarget> target_;
  std::optional<std::string> digest_;  // Of this cycle; none while the service is out of the group.
  uint32_t skips_in_a_row_ = 0;
  bool last_local_up_ = false;
};

}  // namespace glanth
