#include "daemon/peers/voter.h"

#include "base/display.h"
#include "daemon/peers/log.h"

namespace glanth {
namespace {

// The way from here to the backend may break while the assigned checkers still reach it.
constexpr uint32_t kMaxSkipsInARow = 2;

constexpr std::string_view kLocalPrefix = "local: ";

bool is_down(const CheckOutcome& outcome) {
  return !outcome && outcome.error().error_class == CheckError::Class::Down;
}

// An error says nothing about the backend, so it is no vote.
std::optional<Vote> vote_for(const CheckOutcome& outcome) {
  if (outcome) return Vote{};
  if (!is_down(outcome)) return std::nullopt;
  return Vote{.reason = outcome.error().text};
}

CheckOutcome format_peer_vote_reason(uint32_t votes, uint32_t of, std::string_view reason) {
  return fail_down("{}", cap_display_text(fmt::format("peers {}/{}: {}", votes, of, reason)));
}

CheckOutcome voted_down(const Tally& tally) {
  return format_peer_vote_reason(tally.down, tally.total(), tally.first_down_reason);
}

}  // namespace

BackendVoter::BackendVoter(std::shared_ptr<PeerLink> link, const std::string& service,
                           const std::string& backend)
    : link_(std::move(link)), target_(link_->quorum.target(service, backend)) {}

std::optional<CheckOutcome> BackendVoter::quorum_skip_check(Progress progress, Instant now) {
  digest_ = link_->quorum.digest_of(target_->service);
  if (!digest_ || progress.in_fast_run || !last_local_up_ || skips_in_a_row_ >= kMaxSkipsInARow) {
    return std::nullopt;
  }
  const auto decisive = link_->quorum.with_votes(*target_, [&](BackendVotes& votes) -> std::optional<Tally> {
    if (votes.is_assigned(link_->quorum.own())) return std::nullopt;
    Tally tally = count_votes(votes, std::nullopt, now);
    const bool settles_up = tally.says_up() && tally.has_fresh_up && progress.has_latency;
    const bool settles_down = tally.says_down() && tally.has_fresh_down;
    if (!settles_up && !settles_down) return std::nullopt;
    votes.mark_votes_used();
    return tally;
  });
  if (!decisive) return std::nullopt;
  ++skips_in_a_row_;
  ++link_->stats.checks_skipped;
  return decisive->says_down() ? voted_down(*decisive) : CheckOutcome();
}

BackendVoter::Decision BackendVoter::quorum_decide(const CheckOutcome& local, Duration interval,
                                                   Instant now) {
  last_local_up_ = local.has_value();
  skips_in_a_row_ = 0;
  if (!digest_) return {local};

  const auto [tally, is_assigned, holds, begins_disagreement] =
      link_->quorum.with_votes(*target_, [&](BackendVotes& votes) {
        votes.expected = {*digest_, votes.assigned, interval, now};
        return settle(votes, local, now);
      });
  if (begins_disagreement) {
    kQuorumLog.info({{"service", target_->service}, {"backend", target_->backend}},
                    "backend {} of {} is down at {}/{} peers but up here", target_->backend, target_->service,
                    tally.down, tally.total());
  }
  if (const auto vote = vote_for(local); vote && is_assigned) {
    link_->enqueue(PeerResult{subject(), vote->reason, to_millis(interval)}, now);
  }

  if (holds) return {.outcome = local, .counted = false};
  if (tally.says_down()) return {voted_down(tally)};
  if (tally.total() == 0 || !is_down(local)) return {local};
  const std::string reason = cap_display_text(std::string(kLocalPrefix) + local.error().text);
  Decision decision{fail_down("{}", reason)};
  if (!is_assigned && tally.says_up()) decision.fails_only_here = reason.substr(kLocalPrefix.size());
  return decision;
}

void BackendVoter::report_down(std::string reason, Instant now) {
  if (digest_) link_->enqueue(PeerDown{subject(), std::move(reason)}, now);
}

Tally BackendVoter::count_votes(const BackendVotes& votes, const std::optional<Vote>& own_vote,
                                Instant now) const {
  Tally tally;
  for (const SocketAddress& checker : votes.assigned) {
    if (checker == link_->quorum.own()) {
      if (own_vote) tally.add(*own_vote);
    } else if (const Vote* vote = votes.member_vote(checker, *digest_, now)) {
      tally.add(*vote);
    }
  }
  return tally;
}

BackendVoter::Count BackendVoter::settle(BackendVotes& votes, const CheckOutcome& local, Instant now) const {
  Count count{count_votes(votes, vote_for(local), now), votes.is_assigned(link_->quorum.own())};
  votes.mark_votes_used();
  count.holds = count.tally.says_down() && !count.tally.has_fresh_down && !is_down(local);
  if (count.holds) return count;
  if (count.tally.says_down() && local) {
    count.begins_disagreement = !std::exchange(votes.disagreement, count.tally);
  } else {
    votes.disagreement.reset();
  }
  return count;
}

}  // namespace glanth
