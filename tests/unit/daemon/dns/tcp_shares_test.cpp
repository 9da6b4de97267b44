#include "daemon/dns/tcp_shares.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

class TcpSharesTest : public testing::Test {
 protected:
  // The connections admitted, by the source's last letter; "-" for one refused, and the id it closes.
  std::string admit(const std::string& peer) {
    const auto admitted = shares.admit(IpAddress::parse(peer).value());
    if (!admitted) return "-";
    return admitted->closes ? std::to_string(admitted->id) + "x" + std::to_string(*admitted->closes)
                            : std::to_string(admitted->id);
  }

  TcpShares shares{4};
};

TEST_F(TcpSharesTest, AGreedySourceGivesUpItsOldestConnectionToOneThatHoldsFewer) {
  EXPECT_EQ(admit("192.0.2.1"), "0");
  EXPECT_EQ(admit("192.0.2.1"), "1");
  EXPECT_EQ(admit("192.0.2.1"), "2");
  EXPECT_EQ(admit("192.0.2.2"), "3");
  EXPECT_EQ(admit("192.0.2.1"), "-");  // It holds the most already.
  EXPECT_EQ(admit("192.0.2.3"), "4x0");
  EXPECT_EQ(admit("192.0.2.2"), "-");  // Two against two would take nothing from the greedy.
  EXPECT_EQ(admit("192.0.2.4"), "5x1");
  EXPECT_EQ(admit("192.0.2.5"), "-");  // Each of the four holds one.

  shares.release(3);
  EXPECT_EQ(admit("192.0.2.2"), "6");
}

TEST_F(TcpSharesTest, CountsAnIpv6SourceBy64BitsAndAMappedOneAsIpv4) {
  EXPECT_EQ(admit("2001:db8::1"), "0");
  EXPECT_EQ(admit("2001:db8::ffff:2"), "1");
  EXPECT_EQ(admit("::ffff:192.0.2.1"), "2");
  EXPECT_EQ(admit("192.0.2.1"), "3");
  EXPECT_EQ(admit("2001:db8:0:1::1"), "4x0");
  EXPECT_EQ(admit("192.0.2.9"), "5x2");
}

}  // namespace
}  // namespace glanth
