/*
 * Checks how SrvCandidates turns a service's balance rule into the order, priority and weight of
 * SRV members. One made-up service is asked under different rules, and the members are compared as
 * text.
 */
#include "daemon/view/srv_candidates.h"

#include <gtest/gtest.h>

#include "base/ascii.h"

namespace glanth {
namespace {

constexpr uint64_t kNow = 100'000;

// Three healthy backends, known by their ports, and an unhealthy one. The first weighs 5.
ServiceRecord service_of(Balance balance) {
  ServiceRecord service{.balance = balance, .slow_start_ms = 10'000, .pool = {{"1", "3", "4"}}};
  for (uint16_t port = 1; port <= 4; ++port) {
    service.backends.push_back({.id = std::to_string(port),
                                .ip = port == 2 ? "2001:db8::1" : "192.0.2.1",
                                .port = port,
                                .weight = port == 1 ? 5U : 1U,
                                .site = port == 1 ? "far" : "near",
                                .state = port == 4 ? HealthState::Unhealthy : HealthState::Healthy});
  }
  return service;
}

// Each member as port:priority:weight.
std::string answers(const ServiceRecord& service, int count,
                    const std::optional<std::string>& site = "near") {
  const SrvCandidates candidates(service, Freshness::Fresh, site);
  // Shared by the calls of one answers(), so that later lists show the rotation; a new answers()
  // starts afresh.
  RotationState rotation;
  std::vector<std::string> words;
  while (count-- > 0) {
    if (!words.empty()) words.emplace_back("|");
    for (const SrvMember& member : candidates.next_members(rotation, kNow)) {
      words.push_back(fmt::format("{}:{}:{}", member.port, member.priority, member.weight));
    }
  }
  return join(words, " ");
}

TEST(SrvCandidates, ExpressesTheBalanceRuleInOrderPriorityAndWeight) {
  EXPECT_EQ(answers(service_of(Balance::RoundRobin), 2), "1:0:1 2:0:1 3:0:1 | 2:0:1 3:0:1 1:0:1");
  EXPECT_EQ(answers(service_of(Balance::Failover), 2), "1:0:1 2:1:1 3:2:1 | 1:0:1 2:1:1 3:2:1");
  EXPECT_EQ(answers(service_of(Balance::Weighted), 2), "1:0:5 2:0:1 3:0:1 | 1:0:5 2:0:1 3:0:1");
  EXPECT_EQ(answers(service_of(Balance::Fastest), 2), "1:0:1 3:0:1 2:1:1 | 3:0:1 1:0:1 2:1:1");
  // The lists match a rotation of 1 2 3 that is then grouped by site. The starts 1 2 3, 2 3 1 and
  // 3 1 2 leave the near ones as 2 3, 2 3 and 3 2, so the order first changes at the third call.
  EXPECT_EQ(answers(service_of(Balance::Locality), 3),
            "2:0:1 3:0:1 1:1:1 | 2:0:1 3:0:1 1:1:1 | 3:0:1 2:0:1 1:1:1");
  // No backend is at this site, so all share priority 0.
  EXPECT_EQ(answers(service_of(Balance::Locality), 1, "elsewhere"), "1:0:1 2:0:1 3:0:1");
}

TEST(SrvCandidates, CountsWeightsInTenthsDuringSlowStart) {
  const auto with_first_at_step_three = [](Balance balance) {
    ServiceRecord service = service_of(balance);
    // 2500 of the 10,000 ms are two and a half tenths and count as three. Weight 5 becomes 5 * 3 =
    // 15, and a full weight of 1 becomes 10, which keeps the proportion in whole numbers. Failover
    // ignores the slow start.
    service.backends[0].recovered_at = kNow - 2500;
    return answers(service, 1);
  };
  EXPECT_EQ(with_first_at_step_three(Balance::Weighted), "1:0:15 2:0:10 3:0:10");
  EXPECT_EQ(with_first_at_step_three(Balance::Locality), "2:0:10 3:0:10 1:1:3");
  EXPECT_EQ(with_first_at_step_three(Balance::Failover), "1:0:1 2:1:1 3:2:1");
}

}  // namespace
}  // namespace glanth
