/*
 * Checks that addresses and socket addresses parse strictly and print in one canonical text, and
 * that a network holds only addresses of its own family.
 */
#include "base/address.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

IpAddress ip(std::string_view text) {
  return IpAddress::parse(text).value();
}

// The longest run of zero groups becomes `::`, the first of two equal runs wins, and a lone zero
// group stays as `0`.
TEST(IpAddress, PrintsTheCanonicalForm) {
  for (const auto& [written, printed] : std::initializer_list<std::pair<const char*, const char*>>{
           {"0:0:0:0:0:0:0:0", "::"},
           {"2001:0DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
           {"1:0:0:2:0:0:0:0", "1:0:0:2::"},
           {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
           {"::1.2.3.4", "::102:304"},
           {"::ffff:102:304", "::ffff:1.2.3.4"},
       }) {
    EXPECT_EQ(ip(written).to_string(), printed);
  }
}

TEST(SocketAddress, ReadsBackWhatItPrintsAndNothingLoose) {
  for (const char* text : {"192.0.2.1:0", "[::1]:65535", "[fe80::1%2]:80"}) {
    EXPECT_EQ(SocketAddress::parse(text).value().to_string(), text);
  }
  for (const char* text : {"192.0.2.1", "192.0.2.01:1", "1.2.3:1", "::1:80", "[1.2.3.4]:1", "1.2.3.4:65536",
                           "1.2.3.4:+1", "[fe80::1%lo]:1", " 1.2.3.4:1"}) {
    EXPECT_FALSE(SocketAddress::parse(text)) << text;
  }
}

TEST(IpNetwork, ContainsAddressesOfItsOwnFamilyOnly) {
  // Nine bits fix the first octet and the top bit of the second: 255 has that bit set as 128 does,
  // 127 does not.
  const IpNetwork network{ip("10.128.0.0"), 9};
  EXPECT_TRUE(network.contains(ip("10.255.1.1")));
  EXPECT_FALSE(network.contains(ip("10.127.1.1")));
  EXPECT_FALSE((IpNetwork{ip("::"), 0}.contains(ip("10.0.0.1"))));
}

}  // namespace
}  // namespace glanth
