/*
 * Seals a short text in each of the four frame forms and checks when it can be parsed and opened
 * again.
 */
#include "daemon/peers/frame.h"

#include "tests/unit/daemon/peers/simulated_group.h"

namespace glanth {
namespace {

// A datagram that does not parse and one that does not open both give nullopt, so callers cannot
// tell which step refused it.
std::optional<std::string> open_with(char letter, std::string_view datagram) {
  const auto frame = PeerFrame::parse(datagram);
  return frame ? frame->open(secret_of(letter)) : std::nullopt;
}

TEST(PeerFrame, OpensOnlyUnchangedAndWithItsSecret) {
  const PeerSecret secret = secret_of('a');
  for (const std::string& frame : {seal_gqp1("{}", secret), seal_gqp2("{}", secret), seal_gqp3("{}", secret),
                                   seal_gqp4("{}", secret, 7, 1)}) {
    SCOPED_TRACE(frame.substr(0, 4));
    EXPECT_EQ(open_with('a', frame), "{}");
    EXPECT_FALSE(open_with('b', frame));
    for (size_t i = 0; i < frame.size(); ++i) {
      std::string changed = frame;
      // A flip in the magic can give another valid one: GQP3 becomes GQP2, whose smaller minimum
      // length the frame also meets, so opening it must fail.
      changed[i] ^= 1;
      EXPECT_FALSE(open_with('a', changed)) << i;
    }
  }
}

TEST(PeerFrame, NeverRepeatsARandomNonce) {
  const PeerSecret secret = secret_of('a');
  EXPECT_NE(seal_gqp2("{}", secret), seal_gqp2("{}", secret));
  EXPECT_NE(seal_gqp3("{}", secret), seal_gqp3("{}", secret));
}

TEST(PeerFrame, HasAMagicAndALengthThatSuitsIt) {
  const auto is_frame = [](std::string datagram, size_t size) {
    // Cuts the magic short for size 3 and otherwise pads with zero bytes.
    datagram.resize(size);
    return PeerFrame::parse(datagram).has_value();
  };
  for (const auto& [magic, shortest] : {std::pair{"GQP1", 36}, {"GQP2", 34}, {"GQP3", 46}, {"GQP4", 38}}) {
    EXPECT_TRUE(is_frame(magic, shortest) && is_frame(magic, 1200)) << magic;
    EXPECT_FALSE(is_frame(magic, 3) || is_frame(magic, shortest - 1) || is_frame(magic, 1201)) << magic;
  }
  EXPECT_FALSE(is_frame("GQP5", 100) || is_frame("", 0));
}

}  // namespace
}  // namespace glanth
