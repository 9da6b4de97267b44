/*
 * Checks which backends a ServiceRow answers with when health data is fresh and when it is stale,
 * by asking repeatedly and comparing the addresses in order.
 */
#include "daemon/view/service_row.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> answers(const ServiceRow& row, Freshness freshness, int count) {
  std::vector<std::string> chosen;
  for (int i = 0; i < count; ++i) {
    // Each choice moves the row's rotation on, so the order of calls matters.
    chosen.push_back(row.choices(freshness).a.choose_dns_backend(*row.rotation, 0).value().to_string());
  }
  return chosen;
}

TEST(ServiceRow, ChoosesFromEveryUndrainedBackendOnceStaleWhateverTheStates) {
  struct Case {
    HealthState second;
    std::vector<std::string> fresh;
  };
  for (const auto& [second, fresh] : {
           Case{HealthState::Healthy, {"10.0.0.1", "10.0.0.2", "10.0.0.1"}},
           Case{HealthState::Unhealthy, {"10.0.0.1", "10.0.0.1", "10.0.0.1"}},
       }) {
    ServiceRecord record{.name = "web"};
    record.backends = {{.id = "a", .ip = "10.0.0.1", .state = HealthState::Healthy},
                       {.id = "b", .ip = "10.0.0.2", .state = second},
                       {.id = "c", .ip = "10.0.0.3", .drain = true, .state = HealthState::Healthy}};
    const ServiceRow row(record, std::nullopt, std::make_shared<RotationState>(), std::nullopt);
    EXPECT_THAT(answers(row, Freshness::Fresh, 3), ElementsAreArray(fresh));
    // Both backends are answered even if the second is unhealthy, but not the drained third. The
    // three fresh answers have moved the shared rotation to 3, and 3 modulo 2 candidates is 1, so
    // the stale answers begin with the second.
    EXPECT_THAT(answers(row, Freshness::Stale, 3), ElementsAreArray({"10.0.0.2", "10.0.0.1", "10.0.0.2"}));
  }
}

}  // namespace
}  // namespace glanth
