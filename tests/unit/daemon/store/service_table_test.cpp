/*
 * Drives a ServiceTable with plans, check reports and task restarts, and looks at both of its
 * outputs: the records it writes to a StoreBatch and the figures and rows it shows in a
 * StateTable. The fixture plays the store, gathering each batch into a map, so a test can decode
 * what would be on disk. Reports find their backend by generation, and the row in the view follows
 * only when outdated rows are published.
 */
#include "daemon/store/service_table.h"

#include <gmock/gmock.h>

#include <numeric>

#include "tests/unit/daemon/store/plans.h"

namespace glanth {
namespace {

using enum HealthState;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;

CheckReport passed(uint64_t generation, uint64_t latency_us = 100) {
  return {.generation = generation, .checked_at = 1000, .latency_us = latency_us, .state = Healthy};
}

// A change to Unknown counts as a failed check here too, with a reason and the outcome Down.
CheckReport change(uint64_t generation, HealthState from, HealthState to, uint64_t at = 1000) {
  CheckReport report{.generation = generation, .checked_at = at, .from = from, .state = to};
  if (to != Healthy) {
    report.reason = "refused";
    report.outcome = OutcomeKind::Down;
  }
  return report;
}

class ServiceTableTest : public testing::Test {
 protected:
  void configure(std::vector<ServicePlan> plans) { table.apply_services_changed({std::move(plans)}, batch); }

  // Applies and publishes in one go. A test of what happens between the two must call the table
  // itself.
  Urgency apply(std::same_as<CheckReport> auto... reports) {
    const Urgency urgency = table.apply_check_results({std::move(reports)...});
    table.publish_outdated_rows();
    return urgency;
  }

  // The writes since the last call.
  auto commit() {
    table.write_changes(batch);
    for (const auto& [key, value] : batch.writes) store[key] = value;
    // An erased key stays in `store` as nullopt, and emptying the writes lets the next call return
    // only what is new.
    return std::exchange(batch.writes, {});
  }

  // Commits first, so changes still pending are seen. It throws if the key was never written or
  // has been erased.
  std::string stored(const std::string& key) {
    commit();
    return store.at(key).value();
  }

  ServiceRecord record() { return decode_service_record(stored("svc/web")).value(); }
  ServiceHistory history() { return decode_service_history(stored("hist/web")).value(); }
  // The last service, so a test with several must have the one it looks at sort last, as "web"
  // does after "api" and "old".
  ServiceFigures figures() const { return view->copy_figures().value().services.back(); }

  std::shared_ptr<StateTable> view = std::make_shared<StateTable>();
  ServiceTable table{view, {}};
  StoreBatch batch;
  std::map<std::string, std::optional<std::string>> store;
};

TEST_F(ServiceTableTest, WritesOnlyWhatChangedAndHurriesOnlyForAChangeOfState) {
  // No plan has named generation 1 yet, so the report is dropped; the counters at the end do not
  // include it.
  EXPECT_EQ(apply(change(1, Unknown, Healthy)), Urgency::NextHeartbeat);
  configure({plan("api", {2}), plan("web", {1})});
  EXPECT_THAT(commit(), ElementsAre(Key("svc/api"), Key("svc/web")));

  EXPECT_EQ(apply(change(1, Unknown, Healthy)), Urgency::AtOnce);
  EXPECT_THAT(commit(), ElementsAre(Key("hist/web"), Key("svc/web")));
  EXPECT_EQ(apply(passed(1)), Urgency::NextHeartbeat);
  EXPECT_THAT(commit(), ElementsAre(Key("svc/web")));

  table.count_not_counted({1, OutcomeKind::Error});
  EXPECT_THAT(commit(), IsEmpty());
  // Two passed checks and one error, then a single change of state, to Healthy.
  EXPECT_EQ(figures().backends[0].counters, (BackendCounters{{2, 0, 1}, {0, 1, 0}}));
}

// The view takes the figures of a batch in groups.
TEST_F(ServiceTableTest, ShowsTheFiguresOfEveryResultOfABatch) {
  uint64_t first = 1;
  // Sizes just below, at and just above 64, and just above 128, so a result lost where one group
  // ends and the next begins would show.
  for (const uint64_t count : {63, 64, 65, 129}) {
    std::vector<uint64_t> generations(count);
    // Each round goes on where the last ended: 1 to 63, 64 to 127, 128 to 192, 193 to 321. New
    // generations give new ports and ids, so every counter starts at zero.
    std::iota(generations.begin(), generations.end(), std::exchange(first, first + count));
    configure({plan("web", generations)});
    CheckReports reports;
    for (const uint64_t generation : generations) reports.push_back(passed(generation));
    table.apply_check_results(std::move(reports));
    const std::vector<BackendFigures> shown = figures().backends;
    ASSERT_EQ(shown.size(), count);
    for (const BackendFigures& backend : shown)
      EXPECT_EQ(backend.counters.checks, (CheckCounts{1, 0, 0})) << count;
  }
}

TEST_F(ServiceTableTest, PublishesANewRowOnlyWhenAChoiceCouldChange) {
  configure({plan("web", {1, 2})});
  apply(change(1, Unknown, Healthy));
  apply(change(2, Unknown, Healthy));
  const auto passing = figures().row;
  apply(passed(1, 777));
  EXPECT_EQ(figures().row, passing);
  EXPECT_EQ(figures().backends[0].latency_us, 777);

  // The state is still Healthy, but the last check failed, and that alone takes the backend out of
  // the choice until it passes again.
  apply(CheckReport{.generation = 1, .reason = "timeout", .state = Healthy, .outcome = OutcomeKind::Down});
  EXPECT_EQ(figures().row->when_fresh.srv.next_members(*passing->rotation, 0).size(), 1);
  apply(passed(1));
  EXPECT_EQ(figures().row->when_fresh.srv.next_members(*passing->rotation, 0).size(), 2);
}

TEST_F(ServiceTableTest, OnlyAReturnFromUnhealthyIsARecovery) {
  configure({plan("web", {1})});
  // Each step builds on the one before. The recovery at 3 outlasts a later pass, though that has
  // its own time, and is forgotten when the backend leaves Healthy.
  const std::pair<CheckReport, std::optional<uint64_t>> steps[] = {
      {change(1, Unknown, Healthy, 1), std::nullopt}, {change(1, Healthy, Unhealthy, 2), std::nullopt},
      {change(1, Unhealthy, Healthy, 3), 3},          {passed(1), 3},
      {change(1, Healthy, Unknown, 5), std::nullopt},
  };
  for (const auto& [report, recovered_at] : steps) {
    apply(report);
    EXPECT_EQ(record().backends[0].recovered_at, recovered_at) << report.checked_at;
    EXPECT_EQ(record().all_down, report.state != Healthy) << report.checked_at;
  }
}

TEST_F(ServiceTableTest, KeepsTheNewestTwentyChanges) {
  configure({plan("web", {1})});
  // With 21 changes the one at 1 is pushed out, so the oldest left is the one at 2.
  for (uint64_t at = 1; at <= 21; ++at) apply(change(1, Healthy, Unhealthy, at));
  const auto entries = history().backends.at("10.0.0.1:1");
  ASSERT_EQ(entries.size(), 20);
  EXPECT_EQ(entries.front(), (HistoryEntry{2, Healthy, Unhealthy, "refused"}));
}

TEST_F(ServiceTableTest, StoresADrainedBackendAsUnhealthyAndShowsItsCheckedState) {
  ServicePlan web = plan("web", {1});
  configure({web});
  apply(change(1, Unknown, Healthy));
  web.backends[0].drain = true;
  // The generation is the same, so the checked state carries over and only the drain is new.
  configure({web});

  const BackendRecord backend = record().backends[0];
  EXPECT_EQ(std::tie(backend.state, backend.checked_state, backend.reason),
            std::tuple(Unhealthy, Healthy, "drained"));
  // The only backend is drained, so the service counts as down although its checks pass.
  EXPECT_TRUE(record().all_down);
  EXPECT_EQ(figures().backends[0].state, Healthy);
}

TEST_F(ServiceTableTest, FastestPoolHasHysteresisAndMeasuresBackupsApart) {
  ServicePlan web = plan("web", {1, 2, 3});
  web.balance = Balance::Fastest;
  web.backends[2].backup = true;
  configure({web});
  EXPECT_THAT(record().pool.value(), IsEmpty());
  // The backup is faster than both others in every step below, yet must not narrow their pool.
  apply(passed(3, 500));

  // The second backend joins at up to 1.5 times the fastest and stays up to twice it: 15000 and
  // 20000 for 10000. For a fastest of 1000 the limits are 1000 and 2000 above it instead, so 2000
  // and 3000. The order matters, as 20000 is accepted only from a backend already in the pool.
  const std::tuple<uint64_t, uint64_t, bool> steps[] = {
      {10000, 15001, false}, {10000, 15000, true}, {10000, 20000, true}, {10000, 20001, false},
      {1000, 2001, false},   {1000, 2000, true},   {1000, 3000, true},   {1000, 3001, false},
  };
  for (const auto& [fastest_us, latency_us, in_pool] : steps) {
    apply(passed(1, fastest_us), passed(2, latency_us));
    std::vector<std::string> pool = {"10.0.0.1:1", "10.0.0.1:2", "10.0.0.1:3"};
    if (!in_pool) pool.erase(pool.begin() + 1);
    EXPECT_EQ(figures().row->backends[1].in_pool, in_pool) << latency_us;
    // Applying the same plan again must keep the pool, on which the next step depends.
    configure({web});
    EXPECT_EQ(record().pool, pool) << latency_us;
  }
}

TEST_F(ServiceTableTest, ARestartedTaskBeginsUnknownAndSilencesTheOldOne) {
  configure({plan("web", {1})});
  apply(change(1, Unhealthy, Healthy));
  table.apply_task_restart({.ended_generation = 1, .generation = 2}, 2000);
  // Restarted again while still Unknown, which is no change of state, so the last history entry
  // remains the one at 2000.
  table.apply_task_restart({.ended_generation = 2, .generation = 3}, 3000);
  // Comes from a task that has ended and must alter nothing.
  apply(passed(1));

  EXPECT_EQ(record().backends[0], (BackendRecord{.id = "10.0.0.1:1",
                                                 .ip = "10.0.0.1",
                                                 .port = 1,
                                                 .checked_at = 1000,
                                                 .reason = "check task restarted"}));
  EXPECT_EQ(history().backends.at("10.0.0.1:1").back(),
            (HistoryEntry{2000, Healthy, Unknown, "check task restarted"}));

  apply(passed(3));
  ServicePlan web = plan("web", {1});
  // The backend keeps its id while the plan names the task now running, so the state survives the
  // reload.
  web.generations = {3};
  configure({web});
  EXPECT_EQ(record().backends[0].state, Healthy);
  // The checks are the first report and the pass of generation 3. The changes are one to Unknown,
  // at the first restart, and one to Healthy; the late pass is in neither.
  EXPECT_EQ(figures().backends[0].counters, (BackendCounters{{2, 0, 0}, {1, 1, 0}}));
}

TEST_F(ServiceTableTest, AReloadKeepsStateByGenerationAndCountersAndHistoryById) {
  configure({plan("old", {9}), plan("web", {1, 2, 3})});
  for (const uint64_t generation : {1, 2, 3}) apply(change(generation, Unknown, Healthy));
  commit();
  // Left uncommitted, so the reload must also drop this pending write, or the removed service
  // would come back into the store.
  apply(change(9, Unknown, Healthy));

  ServicePlan web = plan("web", {2, 1});
  // The backend with port 2 now has a new task, so its state starts over while its counters and
  // history, which go by id, remain.
  web.generations[0] = 20;
  configure({web});
  EXPECT_EQ(record().backends[0].state, Unknown);
  EXPECT_EQ(record().backends[1].state, Healthy);
  EXPECT_EQ(figures().backends[0].counters.checks[0], 1);
  EXPECT_THAT(history().backends, ElementsAre(Key("10.0.0.1:1"), Key("10.0.0.1:2")));
  EXPECT_EQ(store.at("svc/old"), std::nullopt);
  EXPECT_EQ(store.at("hist/old"), std::nullopt);

  // The backend with port 3 was dropped by the last reload, so its return under the same id and
  // generation finds neither counters nor history.
  configure({plan("web", {3})});
  EXPECT_EQ(figures().backends[0].counters, BackendCounters());
  EXPECT_EQ(commit().at("hist/web"), std::nullopt);
}

TEST_F(ServiceTableTest, AReloadDoesNotLoseAChangeThatIsNotYetPublished) {
  configure({plan("api", {2}), plan("web", {1})});
  // Calls the table directly, as apply() would publish the row before the reload.
  table.apply_check_results({change(1, Unknown, Healthy)});
  // Without "api" the service moves from second place to first, and its mark as outdated must go
  // with it.
  configure({plan("web", {1})});
  table.publish_outdated_rows();
  EXPECT_FALSE(figures().row->all_down);
  EXPECT_THAT(history().backends, ElementsAre(Key("10.0.0.1:1")));
}

}  // namespace
}  // namespace glanth
