/*
 * Checks that a writer's queue may fold check reports together without changing what the writer
 * ends up with. Made-up checks go straight into one ServiceTable and through a WriterQueue into
 * another, and the stored entries and counters of the two must agree. The other tests push
 * messages by hand and look at what folding leaves: how much history a report keeps, how many
 * reports can wait, and which kinds of message a report may be folded past.
 */
#include "daemon/store/writer_channel.h"

#include <gmock/gmock.h>

#include "daemon/store/service_table.h"
#include "tests/unit/daemon/store/plans.h"

namespace glanth {
namespace {

using enum HealthState;

constexpr uint64_t kBackends = 3;

// Backend g changes its state at every `g + 1`-th check, and says why it fails; every third check of the
// first backend is set aside by the votes of the peers.
std::vector<WriterMessage> checks_of_a_while(uint64_t rounds) {
  std::vector<WriterMessage> messages;
  // Index 0 stays unused, so that a generation is its own index.
  std::array<HealthState, kBackends + 1> states{};
  for (uint64_t round = 1; round <= rounds; ++round) {
    CheckReports reports;
    for (uint64_t generation = 1; generation <= kBackends; ++generation) {
      HealthState& state = states[generation];
      CheckReport report{
          .generation = generation, .checked_at = round * 10, .latency_us = round + generation};
      // Backend 1 changes in rounds 2, 4 and 6, backend 2 in 3, 6 and 9, backend 3 in 4, 8 and 12,
      // so a folded run can hold several changes of one backend and none of another. In the other
      // rounds `from` keeps its default.
      if (round % (generation + 1) == 0) {
        report.from = state;
        state = state == Healthy ? Unhealthy : Healthy;
      }
      report.state = state;
      if (state != Healthy) {
        report.reason = fmt::format("refused {}", round);
        report.outcome = OutcomeKind::Down;
      }
      reports.push_back(std::move(report));
    }
    messages.emplace_back(std::move(reports));
    if (round % 3 == 0) messages.emplace_back(CheckNotCounted{1, OutcomeKind::Error});
  }
  return messages;
}

// A writer's state, and what it has stored.
struct Writer {
  Writer() { table.apply_services_changed({{plan("web", {1, 2, 3})}}, batch); }

  void apply(WriterMessage message) {
    if (auto* reports = std::get_if<CheckReports>(&message)) table.apply_check_results(std::move(*reports));
    if (const auto* check = std::get_if<CheckNotCounted>(&message)) table.count_not_counted(*check);
  }

  // Later writes of a key replace earlier ones, so two batches compare equal if they leave the
  // same store, however many writes they took. The values are moved out of the batch, so call this
  // once per writer.
  auto stored() {
    table.write_changes(batch);
    table.publish_outdated_rows();
    std::map<std::string, std::optional<std::string>> store;
    for (auto& [key, value] : batch.writes) store[key] = std::move(value);
    std::vector<BackendCounters> counters;
    for (const BackendFigures& backend : view->copy_figures().value().services.at(0).backends) {
      counters.push_back(backend.counters);
    }
    return std::pair(store, counters);
  }

  // Declared before the table, whose initializer copies this pointer.
  std::shared_ptr<StateTable> view = std::make_shared<StateTable>();
  ServiceTable table{view, {}};
  StoreBatch batch;
};

// A writer that takes a message after every `pace` sent, or only at the end.
TEST(WriterChannelTest, FoldedChecksLeaveTheStoreHistoryAndCountsAsIfEachWasApplied) {
  for (const uint64_t rounds : {1, 2, 7, 21, 40, 100}) {
    for (const size_t capacity : {1, 4, 10, 1000}) {
      for (const size_t pace : {0, 3}) {
        Writer one_by_one;
        Writer behind;
        WriterQueue queue(capacity);
        size_t messages = 0;
        size_t sent = 0;
        for (WriterMessage& message : checks_of_a_while(rounds)) {
          WriterMessage copy = message;
          one_by_one.apply(std::move(copy));
          queue.push(message);
          // The queue can't be empty here: the message just pushed is either waiting or folded
          // into one that is. With a pace of 3, one message leaves for three that come, so the
          // queue still falls behind.
          if (pace > 0 && ++sent % pace == 0) behind.apply(*queue.pop()), ++messages;
        }
        while (auto message = queue.pop()) behind.apply(*std::move(message)), ++messages;
        EXPECT_EQ(behind.stored(), one_by_one.stored())
            << rounds << " rounds, " << capacity << " checks, pace " << pace;
        // Shows that folding took place at all, since equal results alone would not. Two rounds
        // send two messages, and one must come out; a single round has nothing to fold.
        if (capacity == 1 && rounds > 1 && pace == 0) EXPECT_LT(messages, rounds) << rounds;
      }
    }
  }
}

TEST(WriterChannelTest, KeepsAFoldedBackendsLastTwentyChangesInOrder) {
  CheckReport kept{.generation = 1};
  for (uint64_t at = 1; at <= 25; ++at) {
    fold_report(kept,
                {.generation = 1, .checked_at = at, .reason = "x", .from = Healthy, .state = Unhealthy});
  }
  ASSERT_TRUE(kept.folded);
  EXPECT_EQ(kept.checked_at, 25);
  // The newest report, at 25, stays the report itself; what came before it is folded. That is the
  // initial report and those at 1 to 24: 25 checks, but 24 changes, as the initial one changes
  // nothing.
  EXPECT_EQ(kept.folded->counted, (BackendCounters{{25, 0, 0}, {0, 0, 24}}));
  ASSERT_EQ(kept.folded->transitions.size(), kMaxHistoryEntries);
  // Of the changes at 1 to 24 the oldest four are dropped, which leaves 5 to 24.
  EXPECT_EQ(kept.folded->transitions.front(), (HistoryEntry{5, Healthy, Unhealthy, "x"}));
  EXPECT_EQ(kept.folded->transitions.back().at, 24);
  EXPECT_TRUE(kept.changes_state());
}

TEST(WriterChannelTest, HoldsAtMostItsCapacityAndOneReportOfEachBackend) {
  WriterQueue queue(8);
  for (uint64_t round = 0; round < 10000; ++round) {
    WriterMessage message = CheckReports(2);
    for (uint64_t backend = 0; backend < 2; ++backend) {
      // The generations run through 0 to 4 in turn, as (0, 1), (2, 3), (4, 0), so one message
      // pairs different backends from round to round.
      std::get<CheckReports>(message)[backend].generation = (round * 2 + backend) % 5;
    }
    queue.push(message);
  }
  size_t reports = 0;
  uint64_t folded = 0;
  while (auto message = queue.pop()) {
    for (const CheckReport& report : std::get<CheckReports>(*message)) {
      ++reports;
      if (report.folded) folded += report.folded->counted.checks[0];
    }
  }
  EXPECT_LE(reports, 8 + 5);
  // No check gets lost: a report counts for itself and for those folded into it, and 10000 rounds
  // of two make 20000.
  EXPECT_EQ(reports + folded, 20000);
}

TEST(WriterChannelTest, FoldsNothingPastAMessageOfAnotherKind) {
  WriterQueue queue(1);
  const auto push = [&queue](WriterMessage message) { queue.push(message); };
  push(CheckReports(1));
  push(CheckReports(1));  // Folds into the first.
  push(CheckTaskRestarted{.ended_generation = 0, .generation = 1});
  push(CheckReports(1));
  push(CheckNotCounted{});
  push(CheckNotCounted{});

  std::vector<size_t> kinds;
  while (auto message = queue.pop()) kinds.push_back(message->index());
  // The restart keeps the third report apart from the first two, although the queue is over its
  // capacity of 1. The two uncounted checks at the end become one message.
  EXPECT_THAT(kinds, testing::ElementsAre(0, 4, 0, 2));
}

// Else a peer whose status changes at every tick would have each backend's report queued anew.
TEST(WriterChannelTest, FoldsPastThePeersStatus) {
  WriterQueue queue(1);
  const auto push = [&queue](WriterMessage message) { queue.push(message); };
  push(CheckReports(1));
  push(PeersStatus{"{}"});
  push(CheckReports(1));
  push(CheckNotCounted{});
  push(PeersStatus{"{}"});
  push(CheckNotCounted{});

  std::vector<size_t> kinds;
  while (auto message = queue.pop()) kinds.push_back(message->index());
  // The second report joins the first across the status between them, and so does the second
  // uncounted check. The two statuses themselves stay separate messages.
  EXPECT_THAT(kinds, testing::ElementsAre(0, 3, 2, 3));
}

}  // namespace
}  // namespace glanth
