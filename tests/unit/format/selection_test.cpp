/*
 * Builds small services from words or weights and checks which backends may be chosen and in what
 * order. evaluate_tiers picks the best group that has a member; pool, site, weight and slow start
 * then act within it. client_turns passes the turn number in and keeps nothing, while dns_turns
 * goes on from the RotationState its caller holds. Choices are written as places, so 001 means
 * backend 0 twice, then backend 1.
 */
#include "format/selection.h"

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "format/dns_choice.h"

namespace glanth {
namespace {

constexpr uint64_t kNow = 1'000'000;

// A word for each backend: h(ealthy), u(nhealthy) or ?, then b(ackup), d(rained), ! for a failed last check.
ServiceRecord service_of(std::string_view words, Balance balance = Balance::RoundRobin) {
  ServiceRecord service{.name = "api", .balance = balance};
  for (const std::string_view word : split(words, ' ')) {
    BackendRecord& backend = service.backends.emplace_back();
    // The last digit of the address is the backend's place, from 0, which dns_turns reads back;
    // with more than ten backends it would be ambiguous.
    backend.ip = fmt::format("10.0.0.{}", service.backends.size() - 1);
    backend.id = backend.ip + ":80";
    if (word.contains('h')) backend.state = HealthState::Healthy;
    if (word.contains('u')) backend.state = HealthState::Unhealthy;
    if (word.contains('!')) backend.reason = "refused";
    backend.backup = word.contains('b');
    backend.drain = word.contains('d');
  }
  return service;
}

ServiceRecord weighted(const std::vector<uint32_t>& weights) {
  ServiceRecord service =
      service_of(join(std::vector<std::string>(weights.size(), "h"), " "), Balance::Weighted);
  for (size_t i = 0; i < weights.size(); ++i) service.backends[i].weight = weights[i];
  return service;
}

Candidates candidates_of(const ServiceRecord& service, Freshness freshness = Freshness::Fresh) {
  return Candidates::preferred(service, evaluate_tiers(service, freshness).members, freshness, "fra");
}

std::string client_turns(const ServiceRecord& service, uint64_t count,
                         Freshness freshness = Freshness::Fresh) {
  std::string places;
  for (uint64_t turn = 0; turn < count; ++turn) {
    places += std::to_string(choice_in_turn(candidates_of(service, freshness), turn, kNow));
  }
  return places;
}

std::string dns_turns(const ServiceRecord& service, int count, RotationState& rotation,
                      DnsFamily family = DnsFamily::A) {
  const DnsCandidates candidates(service, family, Freshness::Fresh, "fra");
  std::string places;
  while (count-- > 0) places += candidates.choose_dns_backend(rotation, kNow).value().to_string().back();
  return places;
}

TEST(Tiers, TheBestWithAMemberWinsAndTheOthersAreToldWhy) {
  struct Case {
    std::string_view backends;
    RuleTier tier;
    std::string_view verdicts;
  };
  // One row for each tier, best first. A passing backup beats a failing primary, an unknown
  // backend is used before an unhealthy one, and a drained one stays out even of All.
  for (const auto& [backends, tier, verdicts] : std::vector<Case>{
           {"h! hb h u ? hd", RuleTier::PrimaryPassing,
            "last check failed,backup held back,in,unhealthy,unknown,drained"},
           {"h! hb! hb", RuleTier::BackupPassing, "last check failed,last check failed,in"},
           {"hb! h! ?", RuleTier::PrimaryFailing, "backup held back,in,unknown"},
           {"? hb!", RuleTier::BackupFailing, "unknown,in"},
           {"?! ?b u", RuleTier::UnknownPassing, "last check failed,in,unhealthy"},
           {"u ?!", RuleTier::Unknown, "unhealthy,in"},
           {"u! hd ub", RuleTier::All, "in,drained,in"},
           {"hd", RuleTier::None, "drained"},
       }) {
    const ServiceRecord service = service_of(backends);
    const TierChoice choice = evaluate_tiers(service, Freshness::Fresh);
    std::vector<std::string> found;
    for (const BackendRecord& backend : service.backends) {
      // A reason for exclusion is asked for members too, so the loop below must come after this
      // one and overwrite theirs with `in`.
      found.emplace_back(classify_excluded(choice.tier, Freshness::Fresh, backend));
    }
    for (const size_t member : choice.members) found[member] = "in";
    EXPECT_EQ(choice.tier, tier) << backends;
    EXPECT_EQ(join(found, ","), verdicts) << backends;
  }
}

TEST(Tiers, ClosedAdmitsOnlyFreshHealthyBackends) {
  ServiceRecord service = service_of("? u hb!");
  EXPECT_EQ(evaluate_tiers(service, Freshness::Stale).members, (BackendIndices{0, 1, 2}));
  service.on_all_down = OnAllDown::Closed;
  // hb! is admitted although it is a backup and its last check failed: Closed asks for a healthy
  // state, not for a passing check.
  EXPECT_EQ(evaluate_tiers(service, Freshness::Fresh).members, BackendIndices{2});
  EXPECT_EQ(evaluate_tiers(service, Freshness::Stale).tier, RuleTier::None);
  EXPECT_EQ(evaluate_tiers(service, {0, 1}, Freshness::Fresh).tier, RuleTier::None);
}

TEST(SlowStart, StepsAreRoundedUp) {
  for (const auto& [elapsed, step] : std::vector<std::pair<int64_t, uint32_t>>{
           {-1, 10}, {0, 1}, {1000, 1}, {1001, 2}, {2500, 3}, {9000, 9}, {9001, 10}, {10'000, 10}}) {
    // Steps are tenths of the slow start, rounded up and at least 1: 2500 of 10,000 ms is 2.5
    // tenths, so 3. For -1 the sum wraps to kNow - 1, before the recovery, which counts as fully
    // started.
    EXPECT_EQ(slow_start_step(kNow + elapsed, kNow, 10'000), step) << elapsed;
  }
  EXPECT_EQ(slow_start_step(kNow, kNow, 0), 10U);
  // Rounding up by adding the divisor less one would overflow 64 bits here.
  EXPECT_EQ(slow_start_step(kNow, 0, UINT64_MAX), 1U);
}

TEST(ClientChoice, TurnsFollowTheWeights) {
  EXPECT_EQ(client_turns(weighted({3, 1}), 8), "00010001");
  // Weight 0 gets no turn beside a positive one, but when all are 0 they take turns alike.
  EXPECT_EQ(client_turns(weighted({0, 2}), 3), "111");
  EXPECT_EQ(client_turns(weighted({0, 0}), 3), "010");

  ServiceRecord service = weighted({3, 1});
  service.balance = Balance::RoundRobin;
  service.slow_start_ms = 10'000;
  service.backends[0].recovered_at = kNow - 1500;
  // 1500 of 10,000 ms is step 2 against the other's 10, so a cycle has 12 turns: two of 0, ten of
  // 1, and 0 again at the thirteenth. The weights 3 and 1 play no part in RoundRobin.
  EXPECT_EQ(client_turns(service, 13), "0011111111110");
  EXPECT_EQ(client_turns(service, 4, Freshness::Stale), "0101");
  service.backends[0].recovered_at = kNow - 9500;
  EXPECT_EQ(client_turns(service, 4), "0101");
}

TEST(ClientChoice, PoolAndSiteNarrowTheCandidatesUnlessThatLeavesNone) {
  ServiceRecord service = service_of("h h u", Balance::Fastest);
  service.pool = {{"10.0.0.1:80"}};
  EXPECT_EQ(client_turns(service, 3), "111");
  EXPECT_EQ(client_turns(service, 3, Freshness::Stale), "012");
  // Backend 2 is unhealthy and so not in the tier; this pool would leave nobody and is passed
  // over.
  service.pool = {{"10.0.0.2:80"}};
  EXPECT_EQ(client_turns(service, 3), "010");

  service.balance = Balance::Locality;
  service.backends[2].site = "fra";
  EXPECT_EQ(client_turns(service, 3), "010");
  EXPECT_EQ(client_turns(service, 3, Freshness::Stale), "222");
}

// The expected scores were computed apart from this code.
TEST(ClientChoice, StickyScoresAreTheBestOfUpToAHundredDigests) {
  // Weight 0 scores as 1 and 250 as 100. The best of more digests can be higher but not lower,
  // which is how weight favours a backend.
  for (const auto& [weight, score] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 931789685}, {1, 931789685}, {20, 4176687774}, {100, 4275761963}, {250, 4275761963}}) {
    EXPECT_EQ(rendezvous_score("user-1", "10.0.0.1:80", weight), score) << weight;
  }
}

TEST(DnsChoice, WeightsAreSpreadEvenlyAndAChangeStartsAnew) {
  RotationState rotation;
  EXPECT_EQ(dns_turns(weighted({5, 1, 1}), 3, rotation), "001");
  // Goes on at the fourth turn: 001 and 0200 make one cycle of seven, five of them for backend 0,
  // and 001 begins the next.
  EXPECT_EQ(dns_turns(weighted({5, 1, 1}), 7, rotation), "0200001");
  EXPECT_EQ(dns_turns(weighted({5, 1, 2}), 4, rotation), "0200");

  ServiceRecord starting = service_of("h h");
  starting.slow_start_ms = 10'000;
  starting.backends[0].recovered_at = kNow - 5000;
  // 5000 ms is step 5 against 10, so the settled backend gets two turns in three.
  EXPECT_EQ(dns_turns(starting, 6, rotation), "101101");
  starting.balance = Balance::Failover;
  EXPECT_EQ(dns_turns(starting, 3, rotation), "000");
}

TEST(DnsChoice, EachFamilyHasItsOwnTierAndTurns) {
  RotationState rotation;
  ServiceRecord service = service_of("h h u");
  const auto failure = [&] {
    return DnsCandidates(service, DnsFamily::Aaaa, Freshness::Fresh, {})
        .choose_dns_backend(rotation, kNow)
        .error();
  };
  EXPECT_EQ(failure(), NoAddress::NoBackendOfFamily);

  service.backends[2].ip = "::ffff:10.0.0.2";
  EXPECT_EQ(dns_turns(service, 1, rotation), "0");
  // The IPv4-mapped address counts as AAAA. Its backend is unhealthy but alone in that family, so
  // it is chosen all the same, and the turns of A go on afterwards with 1 and 0.
  EXPECT_EQ(dns_turns(service, 1, rotation, DnsFamily::Aaaa), "2");
  EXPECT_EQ(dns_turns(service, 2, rotation), "10");

  service.on_all_down = OnAllDown::Closed;
  EXPECT_EQ(failure(), NoAddress::AllDown);
}

TEST(DnsChoice, LabelsAreNeverCompressed) {
  EXPECT_EQ(ip_label(*IpAddress::parse("192.0.2.10")), "192-0-2-10");
  // c000 is 192.0 and 0201 is 2.1, in groups padded to four digits.
  EXPECT_EQ(ip_label(*IpAddress::parse("::ffff:192.0.2.1")), "0000-0000-0000-0000-0000-ffff-c000-0201");
}

}  // namespace
}  // namespace glanth
