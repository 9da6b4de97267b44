#include "daemon/dns/rate_limiter.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

class RateLimiterTest : public testing::Test {
 protected:
  // One letter for each verdict: allow, truncate, drop.
  std::string verdicts(uint32_t rate, Duration elapsed, const std::vector<std::string>& clients) {
    std::string letters;
    for (const std::string& client : clients) {
      const auto verdict = limiter.rate_limit_check(IpAddress::parse(client).value(), rate, Instant(elapsed));
      letters += "atd"[std::to_underlying(verdict)];
    }
    return letters;
  }

  RateLimiter limiter{Instant(500ms)};
};

TEST_F(RateLimiterTest, AlternatesOverTheLimitUntilTheNextSecond) {
  EXPECT_EQ(verdicts(2, 500ms, {"192.0.2.1", "192.0.2.7", "192.0.2.9", "192.0.3.1"}), "aata");
  EXPECT_EQ(verdicts(2, 1499ms, {"::ffff:192.0.2.1", "192.0.2.200"}), "dt");
  EXPECT_EQ(limiter.truncated(), 2);
  EXPECT_EQ(limiter.dropped(), 1);
  EXPECT_EQ(verdicts(2, 1500ms, {"192.0.2.1", "192.0.2.1"}), "aa");
  EXPECT_EQ(verdicts(2, 1499ms, {"192.0.2.1"}), "t");
}

TEST_F(RateLimiterTest, GroupsIpv6By56BitsAndSparesLoopback) {
  EXPECT_EQ(verdicts(1, 1s, {"2001:db8:0:1200::1", "2001:db8:0:12ff::9", "2001:db8:0:1300::1"}), "ata");
  EXPECT_EQ(verdicts(1, 1s, {"127.8.8.8", "127.8.8.8", "::ffff:127.8.8.8", "::1", "::1"}), "aaaaa");
  EXPECT_EQ(verdicts(1, 1s, {"::2", "::2", "128.0.0.1", "128.0.0.1"}), "atat");
  EXPECT_EQ(verdicts(0, 1s, {"::2", "::2"}), "aa");
}

TEST_F(RateLimiterTest, AFullTableForgetsTheNetworkThatCameFirstAndNeverLimitsAClientUnderItsRate) {
  std::vector<std::string> crowd;
  for (size_t i = 0; i < RateLimiter::kMaxNetworks - 1; ++i) {
    crowd.push_back(fmt::format("10.{}.{}.1", i / 256, i % 256));
  }
  EXPECT_EQ(verdicts(2, 1s, {crowd.front(), "192.0.2.1", "192.0.2.1", "192.0.2.1"}), "aaat");
  EXPECT_EQ(verdicts(2, 1s, {crowd.begin() + 1, crowd.end()}), std::string(crowd.size() - 1, 'a'));
  EXPECT_EQ(limiter.networks(), RateLimiter::kMaxNetworks);

  // A newcomer is counted from nothing, in the place of the first network, and the flood is still held.
  EXPECT_EQ(verdicts(2, 1s, {"192.0.3.1", "192.0.3.1", "192.0.2.1", "192.0.3.1"}), "aadt");
  // The flood's network came first of those left, so it is the next to be forgotten.
  EXPECT_EQ(verdicts(2, 1s, {"192.0.4.1", "192.0.2.1", "192.0.2.1", "192.0.2.1"}), "aaat");
  EXPECT_EQ(limiter.networks(), RateLimiter::kMaxNetworks);
}

}  // namespace
}  // namespace glanth
