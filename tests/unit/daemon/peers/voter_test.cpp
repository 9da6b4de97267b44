/*
 * Checks how members combine their results for one backend. Voting forms four live members, of
 * which three are the assigned checkers of "b1". cycle() plays one round of a check task: it asks
 * whether to skip, else decides on a local result and delivers what was queued, so the other nodes
 * have the vote before their next cycle. The strings it returns show the rule that applied, with
 * "peers 2/3" for two down votes among three.
 */
#include <algorithm>

#include "format/checker_ranking.h"
#include "tests/unit/daemon/peers/simulated_group.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

const CheckOutcome kUp;
const CheckOutcome kDown = fail_down("refused");
const CheckOutcome kError = fail_error("no descriptors");

std::string text_of(const CheckOutcome& outcome) {
  return outcome ? "up" : outcome.error().text;
}

// Four live members: the three assigned checkers of "b1", and a bystander.
class Voting : public SimulatedGroup {
 protected:
  Voting() {
    form(4);
    // One exchange of heartbeats makes the members live to each other.
    run_for(1s);
    const auto& members = nodes[0].config.members;
    assigned_ = rank_checkers("web", "b1", members[0], {members.begin(), members.end()});
  }

  Node& checker(size_t rank) { return *std::ranges::find(nodes, assigned_.at(rank), &Node::address); }

  Node& bystander() {
    return *std::ranges::find_if(
        nodes, [this](Node& node) { return std::ranges::count(assigned_, node.address()) == 0; });
  }

  // One cycle of the node's check task, in which a check would give `local`.
  std::string cycle(Node& node, const CheckOutcome& local,
                    BackendVoter::Progress progress = {.in_fast_run = false, .has_latency = true}) {
    // A skipped cycle returns here, so it makes no decision and sends no result.
    if (const auto voted = node.voter->quorum_skip_check(progress, now.monotonic)) {
      return "skipped " + text_of(*voted);
    }
    const auto decision = node.voter->quorum_decide(local, 1s, now.monotonic);
    send_queued(node);
    if (decision.fails_only_here) {
      return fmt::format("{}, recheck {}", text_of(decision.outcome), *decision.fails_only_here);
    }
    // "held" is an outcome that was not counted: neither a pass nor a failure.
    return decision.counted ? text_of(decision.outcome) : "held";
  }

  void vote(const CheckOutcome& first, const CheckOutcome& second) {
    cycle(checker(0), first);
    cycle(checker(1), second);
  }

  // Frames that can be delivered late, or that no check task would send.
  std::vector<FrameBatch> result_from(Node& node, std::optional<std::string> reason, uint64_t interval_ms,
                                      std::string digest = "digest") {
    // The frame gets its number when it is built, so one built early and delivered late counts as
    // overtaken.
    return node.protocol.send(PeerResult{{"web", std::move(digest), "b1"}, std::move(reason), interval_ms},
                              now);
  }

 private:
  std::vector<SocketAddress> assigned_;
};

TEST_F(Voting, TwoDownVotesOverruleAPassOnceAndThenHoldItUntilTheyExpire) {
  cycle(checker(1), fail_down("second"));
  cycle(checker(0), fail_down("first\n"));
  Node& node = checker(2);
  // The node's own pass is the third vote. The line break in the reason is escaped.
  EXPECT_EQ(cycle(node, kUp), "peers 2/3: first\\n");
  // The same two votes do not count as a second failure, but they still keep the pass from
  // counting.
  EXPECT_EQ(cycle(node, kUp), "held");
  EXPECT_EQ(cycle(node, kError), "held");
  vote(kDown, kDown);
  EXPECT_EQ(cycle(node, kUp), "peers 2/3: refused");
  EXPECT_THAT(logged("up here"),
              ElementsAre(HasSubstr("backend b1 of web is down at 2/3 peers but up here")));

  // With an interval of 1 s a vote is good for 3 s: it still holds at 2999 ms and is gone at 3000
  // ms.
  advance(2999ms);
  EXPECT_EQ(cycle(node, kUp), "held");
  EXPECT_THAT(node.protocol.review(now.monotonic).disagreements,
              ElementsAre(PeerDisagreement{"web", "b1", 2, 3}));
  advance(1ms);
  EXPECT_EQ(cycle(node, kUp), "up");
  EXPECT_THAT(node.protocol.review(now.monotonic).disagreements, IsEmpty());
}

TEST_F(Voting, AnAssignedCheckerCountsItsOwnResultAndSendsIt) {
  Node& node = checker(2);
  EXPECT_EQ(cycle(node, kDown), "local: refused");
  vote(kUp, kUp);
  EXPECT_EQ(cycle(node, kDown), "local: refused");
  // One down vote of three is no majority, so the pass stands; with the node's own failure it
  // becomes two of three.
  vote(kUp, kDown);
  EXPECT_EQ(cycle(node, kUp), "up");
  EXPECT_EQ(cycle(node, kDown), "peers 2/3: refused");
  EXPECT_EQ(cycle(node, kError), "no descriptors");
  vote(kDown, kDown);
  // An error is not a vote, so only the other two are counted.
  EXPECT_EQ(cycle(node, kError), "peers 2/2: refused");
  // Four of the six cycles gave a pass or a failure, and each result went to three members. The
  // two errors were not sent.
  EXPECT_EQ(node.link->stats.results_sent, 4 * 3);
}

TEST_F(Voting, ABystanderSkipsAtMostTwoChecksInARowAndOnlyOnFreshVotes) {
  Node& node = bystander();
  for (const char* expected : {"up", "skipped up", "skipped up", "up", "skipped up"}) {
    vote(kUp, kUp);
    EXPECT_EQ(cycle(node, kUp), expected);
  }
  // No vote has come since the last cycle, so the node checks for itself. The next two cycles have
  // fresh votes but are kept from skipping by a fast run and by a missing latency.
  EXPECT_EQ(cycle(node, kUp), "up");
  vote(kUp, kUp);
  EXPECT_EQ(cycle(node, kUp, {.in_fast_run = true, .has_latency = true}), "up");
  vote(kUp, kUp);
  EXPECT_EQ(cycle(node, kUp, {.in_fast_run = false, .has_latency = false}), "up");
  vote(kDown, kDown);
  // The bystander has no vote of its own, hence 2/2. The skip uses up these votes, so the next
  // cycle checks and is held.
  EXPECT_EQ(cycle(node, kUp), "skipped peers 2/2: refused");
  EXPECT_EQ(cycle(node, kUp), "held");
  // Three skips in the loop and one on the down votes.
  EXPECT_EQ(node.link->stats.checks_skipped, 4);
  EXPECT_EQ(node.link->stats.results_sent, 0);
}

TEST_F(Voting, ABystanderThatFailsAloneChecksAgainAndSkipsNothing) {
  EXPECT_EQ(cycle(bystander(), kDown), "refused");
  vote(kUp, kDown);
  EXPECT_EQ(cycle(bystander(), kDown), "local: refused");
  // Both checkers pass, so the failure is seen only here and a recheck is asked for. One down vote
  // among them, as above, is enough to prevent that.
  vote(kUp, kUp);
  EXPECT_EQ(cycle(bystander(), kDown), "local: refused, recheck refused");
}

TEST_F(Voting, OnlyAMembersLatestVoteCountsAndOnlyByOurDefinition) {
  Node& node = checker(2);
  const auto overtaken = result_from(checker(0), std::nullopt, 1000);
  vote(kDown, kDown);
  deliver(checker(0), overtaken);
  EXPECT_EQ(cycle(node, kUp), "peers 2/3: refused");
  // A later result for another definition withdraws the vote that this member had, which leaves
  // one down vote.
  deliver(checker(0), result_from(checker(0), "refused", 1000, "other"));
  EXPECT_EQ(cycle(node, kUp), "up");
}

TEST_F(Voting, TheLongestIntervalDoesNotWrapAround) {
  for (const size_t rank : {0, 1}) {
    // A lifetime of three such intervals exceeds uint64_t. If it wrapped around, the votes could
    // run out within the 10 s below.
    deliver(checker(rank), result_from(checker(rank), "refused", std::numeric_limits<uint64_t>::max()));
  }
  run_for(10s);
  EXPECT_EQ(cycle(checker(2), kUp), "peers 2/3: refused");
}

TEST_F(Voting, TheBystanderStepsInForALostCheckerAndTwoMembersDoNotVote) {
  const auto results_per_cycle = [this] {
    cycle(bystander(), kDown);
    // The counter goes up once for each of the three other members, cut off or not, so this gives
    // 1 if the bystander votes and 0 if it does not.
    return bystander().link->stats.results_sent.exchange(0) / 3;
  };
  EXPECT_EQ(results_per_cycle(), 0);
  checker(0).is_cut_off = true;
  // A member is still live after exactly 3 s, so the loss shows in the fourth.
  run_for(4s);
  EXPECT_EQ(results_per_cycle(), 1);
  checker(1).is_cut_off = true;
  run_for(4s);
  EXPECT_EQ(results_per_cycle(), 0);
  checker(0).is_cut_off = false;
  run_for(1s);
  EXPECT_EQ(results_per_cycle(), 1);
}

TEST_F(Voting, AServiceThatLeavesTheGroupIsDecidedHereAndCheckedByOthers) {
  Node& node = checker(2);
  vote(kDown, kDown);
  EXPECT_EQ(cycle(node, kUp), "peers 2/3: refused");
  // This message is still queued when the service leaves the group, and it must not be sent after
  // that.
  node.voter->report_down("queued before the reload", now.monotonic);
  std::array services{service_named("web")};
  services[0].settings.peers = false;
  node.link->quorum.set_services(services);
  run_for(1s);
  vote(kDown, kDown);
  EXPECT_EQ(cycle(node, kUp), "up");
  EXPECT_THAT(node.status.disagreements, IsEmpty());
  EXPECT_EQ(node.link->stats.down_sent, 0);
  // The bystander now votes in place of the member that left: its pass makes this 2/3 where a
  // bystander without a vote would report 2/2.
  EXPECT_EQ(cycle(bystander(), kUp), "peers 2/3: refused");
}

TEST_F(Voting, AMemberThatAReloadRemovesLosesItsVotes) {
  Node& node = checker(2);
  vote(kDown, kDown);
  std::erase(node.config.members, checker(0).address());
  node.reconfigure();
  EXPECT_THAT(node.link->stats.members().live, SizeIs(2));
  node.config.members.push_back(checker(0).address());
  node.reconfigure();
  // Only 1 s has passed, so the old vote would still count had the removal not deleted it. The
  // down vote of checker(1) is left, and one of three does not overrule.
  run_for(1s);
  EXPECT_EQ(cycle(node, kUp), "up");
}

TEST_F(Voting, ACheckerThatSendsNoResultsIsReportedOnceForAService) {
  Node& node = checker(0);
  const auto run_without_the_third = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      vote(kUp, kUp);
      run_for(1s);
    }
  };
  const std::string silent = checker(2).address().to_string();
  run_without_the_third(10);
  EXPECT_THAT(node.status.silent_checkers, IsEmpty());
  run_without_the_third(1);
  EXPECT_THAT(node.status.silent_checkers, ElementsAre(PeerSilent{"web", "b1", silent}));
  run_without_the_third(5);
  const std::string warning = fmt::format("member {} sends no results for service web (backend b1)", silent);
  // All nodes share one log: two members warn, once each, although the silence goes on for five
  // more seconds.
  EXPECT_THAT(logged("sends"), ElementsAre(HasSubstr(warning), HasSubstr(warning)));

  cycle(checker(2), kUp);
  run_for(1s);
  EXPECT_EQ(node.link->stats.silent_checkers, 0);
  EXPECT_THAT(logged("sends results for service web again"), SizeIs(2));

  // A checker with another definition does send results, so it does not count as silent even
  // though its votes are not used.
  deliver(checker(2), result_from(checker(2), std::nullopt, 1000, "other"));
  run_without_the_third(20);
  EXPECT_THAT(node.status.silent_checkers, IsEmpty());
}

}  // namespace
}  // namespace glanth
