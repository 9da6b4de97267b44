/*
 * Feeds hand-made frames to one member of a group and checks what it accepts, counts, logs and
 * sends. Reception poses as the second member: message() and its variants build a message,
 * verdict() seals and delivers it, and the reject counters tell which check refused it. review()
 * shows what the member remembers and also expires old state, so tests move the clock first and
 * review afterwards. The last three tests run whole groups through SimulatedGroup instead.
 */
#include "tests/unit/daemon/peers/simulated_group.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

// The first of three members, spoken to by a test that poses as the second.
class Reception : public SimulatedGroup {
 protected:
  Reception() { form(3); }

  Node& node() { return nodes[0]; }
  PeerState review() { return node().protocol.review(now.monotonic); }

  // Each call takes the next number of run 1, so messages from successive calls are not replays,
  // while a copy sent twice is one.
  PeerMessage message(PeerBody body = PeerHeartbeat{}) {
    return {member_address(2), "lab", {1, ++last_seq_}, now.unix_ms, false, std::move(body)};
  }

  PeerMessage numbered(uint64_t boot, uint64_t seq, PeerBody body = PeerHeartbeat{}) {
    PeerMessage made = message(std::move(body));
    made.number = {boot, seq};
    return made;
  }

  PeerMessage off_by(int64_t offset_ms) {
    PeerMessage made = message();
    made.ts += offset_ms;
    return made;
  }

  // "accepted", or the reason that was counted.
  std::string verdict(std::string_view datagram, const SocketAddress& source = member_address(2)) {
    // Zeroed first, so that a count left by an earlier datagram is not taken for the verdict on
    // this one.
    for (const RejectReason reason : kRejectReasons) node().link->stats.rejected(reason) = 0;
    node().protocol.receive(datagram, source, now);
    for (const RejectReason reason : kRejectReasons) {
      if (node().link->stats.rejected(reason) > 0) return std::string(to_string(reason));
    }
    return "accepted";
  }

  std::string verdict(const PeerMessage& sent, char secret = 'a') {
    return verdict(seal_gqp2(encode_peer_message(sent, 0), secret_of(secret)));
  }

  // Takes the first four characters of a frame as its kind: "GQP2x1 GQP3x1 " is one GQP2 frame for
  // one member and one GQP3 frame for another.
  std::string frames_sent() {
    std::string kinds;
    for (const auto& [frame, recipients] : node().protocol.heartbeat(now)) {
      kinds += fmt::format("{}x{} ", frame.substr(0, 4), recipients.size());
    }
    return kinds;
  }

 private:
  uint64_t last_seq_ = 0;
};

// Up to the sender check the message gathers faults and keeps the old ones, so each new verdict
// comes from a check that runs before those already failing. The replay check is therefore the
// last of them.
TEST_F(Reception, CountsTheFirstCheckThatFails) {
  PeerMessage sent = message();
  ASSERT_EQ(verdict(sent), "accepted");
  EXPECT_EQ(verdict(sent), "replay");
  sent.ts += 5001;
  EXPECT_EQ(verdict(sent), "stale");
  sent.site = "elsewhere";
  EXPECT_EQ(verdict(sent), "site");
  sent.from = member_address(3);
  EXPECT_EQ(verdict(sent), "sender");
  const std::string payload = encode_peer_message(sent, 0);
  // The payload says run 1 and the frame run 2. The secret is right, so it is the contradiction
  // that fails.
  EXPECT_EQ(verdict(seal_gqp4(payload, secret_of('a'), sent.number.boot + 1, 1)), "malformed");
  EXPECT_EQ(verdict(sent, 'b'), "auth");
  EXPECT_EQ(verdict(seal_gqp1(payload, secret_of('b'))), "plaintext");
  EXPECT_EQ(verdict("GQP1 is too short"), "malformed");

  // Message and datagram now name the same source, which is refused for what it is: the receiver
  // itself, or an address outside the group.
  for (const SocketAddress& source : {node().address(), member_address(9)}) {
    sent = message();
    sent.from = source;
    EXPECT_EQ(verdict(seal_gqp2(encode_peer_message(sent, 0), secret_of('a')), source), "sender");
  }
}

// After 100 the window covers 37 to 100. 36 is refused although it never came, as it is too old to
// be told from a repeat. The last two lines check that a jump to the largest number neither
// overflows nor leaves old marks behind.
TEST_F(Reception, TakesEachOfTheLast64MessagesOnce) {
  EXPECT_EQ(verdict(numbered(1, 99)), "accepted");
  EXPECT_EQ(verdict(numbered(1, 100)), "accepted");
  EXPECT_EQ(verdict(numbered(1, 99)), "replay");
  EXPECT_EQ(verdict(numbered(1, 36)), "replay");
  EXPECT_EQ(verdict(numbered(1, 37)), "accepted");
  EXPECT_EQ(verdict(numbered(1, 37)), "replay");
  EXPECT_EQ(verdict(numbered(1, kLargest)), "accepted");
  EXPECT_EQ(verdict(numbered(1, kLargest - 1)), "accepted");
}

TEST_F(Reception, TakesAnotherRunOnlyIfItIsLater) {
  const PeerMessage old_run = numbered(1, 50);
  EXPECT_EQ(verdict(old_run), "accepted");
  // Run 2 has the same timestamp as run 1 here, so it is not later. This refusal leaves no mark:
  // once run 2 is taken, its number 1 is still accepted.
  EXPECT_EQ(verdict(numbered(2, 1)), "replay");
  advance(1ms);
  EXPECT_EQ(verdict(numbered(2, 2)), "accepted");
  EXPECT_EQ(verdict(numbered(2, 1)), "accepted");
  EXPECT_EQ(verdict(old_run), "replay");
}

TEST_F(Reception, KeepsAMemberLiveForThreeSeconds) {
  verdict(message(PeerOther{"later"}));
  EXPECT_THAT(logged("live"), ElementsAre(HasSubstr("peer 192.0.2.2:7946 is live")));
  // Exactly 3 s still counts as live. One millisecond more does not, and review() is what notices
  // and logs it.
  advance(3s);
  EXPECT_TRUE(review().members[0].live);
  advance(1ms);
  EXPECT_FALSE(review().members[0].live);
  EXPECT_THAT(logged("live"), ElementsAre(HasSubstr("is not live (no valid message for 3s)")));
}

TEST_F(Reception, WarnsOfAClockAfterThreeSamplesOnOneSide) {
  // -2500 lies on the other side, so 2500 and 5000 are only two samples ahead; the 2400 below is
  // the third.
  for (const int64_t offset : {-2500, 2500, 5000}) EXPECT_EQ(verdict(off_by(offset)), "accepted");
  EXPECT_THAT(review().clock_offsets, IsEmpty());
  verdict(off_by(2400));
  EXPECT_THAT(review().clock_offsets, ElementsAre(PeerClock{"192.0.2.2:7946", 2400}));
  EXPECT_THAT(
      logged("clock"),
      ElementsAre("WARN glanth_daemon::peers::group: clock of peer 192.0.2.2:7946 is 2.4 s ahead of this "
                  "host; messages more than 5 s apart are dropped peer=192.0.2.2:7946 offset_ms=2400"));
  // A single sample clears the state, but only below 1500 ms.
  verdict(off_by(1500));
  EXPECT_THAT(review().clock_offsets, SizeIs(1));
  verdict(off_by(1499));
  EXPECT_THAT(review().clock_offsets, IsEmpty());
  EXPECT_THAT(logged("clock"), ElementsAre(HasSubstr("is within limits again")));
}

TEST_F(Reception, MeasuresAClockByStaleMessagesButNotByReplays) {
  const PeerMessage accepted = message();
  verdict(accepted);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verdict(off_by(-6000)), "stale");
  // Its timestamp equals the current time, so a replay that was measured would bring in an offset
  // of 0 and end the warning.
  verdict(accepted);
  advance(10s);
  EXPECT_THAT(review().clock_offsets, ElementsAre(PeerClock{"192.0.2.2:7946", -6000}));
  EXPECT_THAT(logged("clock"), ElementsAre(HasSubstr("is 6.0 s behind this host")));
  advance(1ms);
  review();
  EXPECT_THAT(node().link->stats.members().clock_offsets_ms, IsEmpty());
  EXPECT_THAT(logged("clock"),
              ElementsAre(HasSubstr("measured for 10 s; the clock offset state is cleared")));
}

TEST_F(Reception, ATimestampFromTheEndOfTimeIsStale) {
  PeerMessage sent = message();
  // The distance to the current time does not fit in int64_t, so the measured offset stops at the
  // largest value instead of wrapping to a negative one.
  sent.ts = kLargest;
  EXPECT_EQ(verdict(sent), "stale");
  review();
  EXPECT_EQ(node().link->stats.members().clock_offsets_ms.at(sent.from), std::numeric_limits<int64_t>::max());
}

TEST_F(Reception, LogsDropsOnceAMinuteAndKeepsRoomForMembers) {
  // Each port is a source of its own, and only 1024 of the 2000 strangers get a line. A member's
  // drop is logged even when that room is used up.
  for (uint16_t port = 1; port <= 2000; ++port) verdict("junk", {member_address(9).ip, port});
  EXPECT_THAT(logged("dropped"), SizeIs(1024));
  verdict("junk");
  advance(59s);
  verdict("junk");
  EXPECT_THAT(logged("dropped"),
              ElementsAre(HasSubstr("dropped peer message from 192.0.2.2:7946 (malformed)")));
  advance(1s);
  verdict("junk");
  verdict("junk", member_address(9));
  EXPECT_THAT(logged("dropped"), SizeIs(2));
}

TEST_F(Reception, SendsEachMemberTheFrameThatItTakes) {
  EXPECT_EQ(frames_sent(), "GQP2x2 ");
  PeerMessage offer = message();
  offer.gqp3 = true;
  verdict(offer);
  verdict(seal_gqp4(encode_peer_message(message(), 0), secret_of('a'), 1, 1));
  EXPECT_EQ(frames_sent(), "GQP2x1 GQP3x1 ");
  // A GQP2 message without the offer takes the member back to GQP2.
  verdict(message());
  EXPECT_EQ(frames_sent(), "GQP2x2 ");
  verdict(seal_gqp3(encode_peer_message(message(), 0), secret_of('a')));
  EXPECT_THAT(logged("from now on"), ElementsAre(HasSubstr("sending GQP3 to peer 192.0.2.2:7946"),
                                                 HasSubstr("sending GQP2"), HasSubstr("sending GQP3")));

  node().config.accept_plaintext = true;
  node().reconfigure();
  for (int i = 0; i < 2; ++i) verdict(seal_gqp1(encode_peer_message(message(), 0), secret_of('a')));
  EXPECT_THAT(logged("plaintext"), SizeIs(1));
  EXPECT_EQ(frames_sent(), "GQP2x2 ");
}

TEST_F(Reception, IgnoresAHeartbeatThatWasOvertaken) {
  verdict(numbered(1, 10, PeerHeartbeat{{service_tag("web"), service_tag("unknown")}}));
  // Number 9 is new to the window, but its empty list is older than that of number 10 and must not
  // replace it.
  verdict(numbered(1, 9));
  EXPECT_THAT(review().members[0].services_off, ElementsAre("web"));
  verdict(numbered(1, 11));
  EXPECT_THAT(review().members[0].services_off, IsEmpty());
}

TEST_F(Reception, LeavesTheLatestNoticeForTheCheckTask) {
  verdict(message(PeerDown{{"web", "digest", "b1"}, "first"}));
  verdict(message(PeerDown{{"web", "digest", "b1"}, "second"}));
  EXPECT_EQ(node().voter->slot().try_take().value().reason, "second");

  verdict(message(PeerDown{{"db", "digest", std::string(600, 'x')}, ""}));
  verdict(message(PeerDown{{"web", "digest", "b9"}, ""}));
  verdict(message(PeerDown{{"web", "other", "b1"}, ""}));
  EXPECT_FALSE(node().voter->slot().try_take());
  EXPECT_THAT(logged("ignoring"),
              ElementsAre(HasSubstr("x… of db down from peer 192.0.2.2:7946: no such service here"),
                          HasSubstr("no such backend here"), HasSubstr("check definition differs")));
  // The mismatch is kept for 60 s, well past the 3 s for which its sender counts as live.
  advance(59s);
  EXPECT_THAT(review().digest_mismatch, ElementsAre(PeerMismatch{"web", "192.0.2.2:7946"}));
  advance(1s);
  EXPECT_THAT(review().digest_mismatch, IsEmpty());
}

TEST_F(SimulatedGroup, AnnouncesAtMost80ServicesWhichFitEveryFrame) {
  form(2);
  run_for(1s);
  std::vector<ServiceConfig> services;
  for (int number = 100; number <= 180; ++number) {
    services.emplace_back(service_named(fmt::format("s{}", number))).settings.peers = false;
  }
  nodes[1].link->quorum.set_services(services);
  // logged() empties the whole log, so the warning of node 1 does not count below.
  logged("");
  for (int i = 0; i < 2; ++i) nodes[0].link->quorum.set_services(services);
  EXPECT_THAT(logged("tags"),
              ElementsAre(HasSubstr("81 services have peers = false but heartbeats announce at most "
                                    "80 service tags; 1 tag is not sent, so other members")));
  // run_for() reviews before it sends, so a heartbeat of the first second shows in the status of
  // the next.
  run_for(2s);
  EXPECT_THAT(nodes[0].status.services_off, SizeIs(81));
  EXPECT_THAT(nodes[1].status.members[0].services_off, SizeIs(80));
}

TEST_F(SimulatedGroup, LosesNobodyWhileTheMembersChangeTheirSecretAtDifferentTimes) {
  form(3);
  // The changes fall at 0, 29 and 58 s. A new secret signs after 60 s and a replaced one is
  // accepted for 120 s. So the last member knows 'b' at 58 s, before the first signs with it at 60
  // s, and stops signing with 'a' at 118 s, before the first refuses it at 120 s.
  for (Node& node : nodes) {
    node.secrets.rotate(secret_of('b'), now.monotonic);
    run_for(29s);
  }
  run_for(200s);
  EXPECT_THAT(logged("dropped"), IsEmpty());

  nodes[0].secrets = PeerSecrets(secret_of('a'));
  run_for(5s);
  EXPECT_FALSE(nodes[1].status.members[0].live);
}

TEST_F(SimulatedGroup, AFullQueueDropsCountsAndWarnsOnce) {
  form(2);
  PeerLink& link = *nodes[0].link;
  // Nothing empties the queue here, so the last 11 messages find it full. A message queued after
  // leave_group() is not counted as dropped.
  for (size_t i = 0; i < PeerLink::kQueueCapacity + 11; ++i) link.enqueue(PeerDown{}, now.monotonic);
  EXPECT_THAT(logged("behind"), ElementsAre(HasSubstr("a down or result message was not sent (1 so far)")));
  nodes[0].protocol.leave_group();
  link.enqueue(PeerDown{}, now.monotonic);
  EXPECT_EQ(link.stats.queue_dropped, 11);
}

}  // namespace
}  // namespace glanth
