/*
 * Runs a peer group's GQP4 counter to its end and checks that sending stops there.
 */
#include "daemon/peers/group.h"

#include "base/bytes.h"
#include "tests/unit/daemon/peers/simulated_group.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

// The counter in a GQP4 frame's header, after the magic and the sender.
uint64_t counter_of(std::string_view frame) {
  return ByteReader(frame.substr(4 + 8, 8)).u64();
}

TEST(PeerGroup, SendsNoGqp4FrameOnceItsCounterIsUsedUp) {
  CapturedLog log;
  const PeersConfig config{.listen = member_address(1),
                           .members = {member_address(1), member_address(2)},
                           .cipher = PeerCipher::Aes256Gcm};
  const PeerSecrets secrets(secret_of('a'));
  // The group is given the last number used, so two are left: the frames carry kLargest - 1 and
  // then kLargest.
  PeerGroup group(config, "lab", secrets, Gqp4Counter(kLargest - 2));
  const Moment now{Instant(1h), 1'700'000'000'000};

  for (const uint64_t counter : {kLargest - 1, kLargest}) {
    const std::vector<FrameBatch> batches = group.send_to_group(PeerHeartbeat{}, now);
    ASSERT_THAT(batches, SizeIs(1));
    EXPECT_EQ(counter_of(batches[0].frame), counter);
  }
  // One more step would wrap round to numbers that may have been used already. The second call
  // shows that the group stays silent, and that every attempt logs the warning again.
  EXPECT_THAT(group.send_to_group(PeerHeartbeat{}, now), IsEmpty());
  EXPECT_THAT(group.send_to_group(PeerHeartbeat{}, now), IsEmpty());
  const std::string used_up =
      "WARN glanth_daemon::peers::group: the GQP4 counter is used up; sending no more GQP4 messages";
  EXPECT_THAT(log.take(), ElementsAre(used_up, used_up));
}

}  // namespace
}  // namespace glanth
