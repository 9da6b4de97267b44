/*
 * Pins the three addresses that rank_checkers picks for a backend, so that members which each
 * compute them alone agree. The same set is ranked from the place of each member in turn.
 */
#include "format/checker_ranking.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

SocketAddress at(std::string_view text) {
  return SocketAddress::parse(text).value();
}

// The expected orders are those of `md5sum` over "web/10.0.0.5:80/192.0.2.1:7946" and its like.
TEST(CheckerRanking, EveryMemberArrivesAtTheSameThree) {
  const std::set members{at("192.0.2.1:7946"), at("192.0.2.2:7946"), at("192.0.2.3:7946"),
                         at("192.0.2.4:7946"), at("[2001:db8::1]:7946")};
  // The caller's own address is in the set, so for three of the five the answer includes the
  // caller itself.
  for (const SocketAddress& own : members) {
    EXPECT_THAT(rank_checkers("web", "10.0.0.5:80", own, members),
                ElementsAre(at("192.0.2.1:7946"), at("192.0.2.4:7946"), at("[2001:db8::1]:7946")));
    EXPECT_THAT(rank_checkers("web", "10.0.0.6:80", own, members),
                ElementsAre(at("192.0.2.3:7946"), at("192.0.2.1:7946"), at("192.0.2.4:7946")));
  }
}

TEST(CheckerRanking, AssignsNobodyAmongFewerThanThree) {
  const SocketAddress own = at("192.0.2.1:7946");
  EXPECT_THAT(rank_checkers("web", "10.0.0.5:80", own, {own, at("192.0.2.2:7946")}), IsEmpty());
}

}  // namespace
}  // namespace glanth
