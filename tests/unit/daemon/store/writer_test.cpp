/*
 * Runs the real writer task on a loop against an LMDB store in a temporary directory. A test sets
 * the configuration, calls start(), sends messages through the channel and polls the figures that
 * the writer publishes in the view. Most then end the writer with Stop or by closing the channel,
 * and store_after_the_end() joins it and reads back what was committed. Long heartbeats show what
 * is committed without one, short ones bring retries and reader checks about quickly.
 */
#include "daemon/store/writer.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "runtime/deadline.h"
#include "runtime/job.h"
#include "tests/unit/daemon/store/plans.h"
#include "tests/unit/support/captured_log.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Key;
using testing::Pair;

class WriterTest : public testing::Test {
 protected:
  // Reads the configuration, the clock and the failure pause, and opens the store, so a test
  // changes those members before it calls this.
  void start(Duration heartbeat_period, MetaEntries meta = {}) {
    writer = Job(writer_task({.store = std::make_shared<StateStore>(open_store(config).value()),
                              .meta = std::move(meta),
                              .view = view,
                              .messages = messages,
                              .heartbeat_period = heartbeat_period,
                              .wall_clock_ms = wall_clock_ms,
                              .commit_failure_pause = commit_failure_pause}));
  }

  // Takes up a reader slot in the store's lock file for a process that no longer exists. The child
  // opens an environment of its own, as LMDB forbids using one across a fork, and `_exit` skips
  // the destructors that would end the read and give the slot back.
  void leave_a_dead_reader() const {
    const pid_t child = ::fork();
    if (child == 0) {
      const auto environment = LmdbEnvironment::open(config.path, {.flags = MDB_RDONLY});
      const auto never_ended = environment->begin_read();
      ::_exit(never_ended ? 0 : 1);
    }
    // Stays -1, and so fails the assertion, if the wait yields no status.
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
  }

  // Runs the loop between looks, which lets the writer go on. There are no figures until services
  // are installed, so a test sends ServicesChanged before it waits here. Nothing limits the wait:
  // a condition that stays false hangs the test.
  void wait_until(const std::function<bool(const WriterFigures&)>& condition) {
    for (auto figures = view->copy_figures(); !figures || !condition(figures->writer);
         figures = view->copy_figures()) {
      loop.run(sleep_for(1ms));
    }
  }

  // Doesn't end the writer itself, so Stop must have been sent or the channel closed before. The
  // join comes before the read, as the writer may still commit on its way out.
  std::map<std::string, std::string> store_after_the_end() {
    EXPECT_TRUE(loop.run(writer.join()));
    const StateStore store = open_store(config).value();
    const LmdbTransaction transaction = store.begin_read().value();
    LmdbCursor cursor = transaction.scan("").value();
    std::map<std::string, std::string> entries;
    while (const auto entry = cursor.next().value()) entries.emplace(entry->key, entry->value);
    return entries;
  }

  Loop loop;
  CapturedLog log;
  TempDir directory;
  StoreConfig config{.path = directory.path("state.mdb")};
  std::shared_ptr<StateTable> view = std::make_shared<StateTable>();
  WriterChannel messages;
  std::function<uint64_t()> wall_clock_ms = unix_millis_now;
  Duration commit_failure_pause = 1ms;
  // Declared last and so destroyed first, while the loop, channel and directory still exist.
  Job writer;
};

TEST_F(WriterTest, CommitsAChangeOfStateWithoutWaitingForAHeartbeat) {
  start(1h);
  messages.send(ServicesChanged{{plan("web", {1})}});
  wait_until([](const WriterFigures& figures) { return figures.store_sizes.has_value(); });
  // Size after the first commit. With an hour between heartbeats, growth beyond it can only come
  // from the change of state sent next.
  const uint64_t used_bytes = view->copy_figures()->writer.store_sizes->used_bytes;

  messages.send(CheckReports{{.generation = 1, .from = HealthState::Unknown, .state = HealthState::Healthy}});
  wait_until([&](const WriterFigures& figures) { return figures.store_sizes->used_bytes > used_bytes; });
  messages.close();
  const auto store = store_after_the_end();
  EXPECT_THAT(store, Contains(Key("hist/web")));
  // A closed channel leaves the time of the last heartbeat in the store, whereas Stop, in the next
  // test, leaves "0".
  EXPECT_NE(store.at("meta/heartbeat"), "0");
}

TEST_F(WriterTest, StopCommitsWhatIsStillWaiting) {
  start(1h);
  messages.send(ServicesChanged{{plan("web", {1})}});
  wait_until([](const WriterFigures& figures) { return figures.store_sizes.has_value(); });
  // This report has no change of state, so nothing but Stop makes it due within the hour.
  messages.send(CheckReports{{.generation = 1, .checked_at = 42}});
  messages.send(Stop());

  const auto store = store_after_the_end();
  EXPECT_THAT(store.at("svc/web"), HasSubstr(R"("checked_at":42)"));
  EXPECT_EQ(store.at("meta/heartbeat"), "0");
  EXPECT_EQ(messages.send(Stop()), SendStatus::Closed);
}

TEST_F(WriterTest, AFailedFirstCommitIsRetriedWithTheNewestOfEverything) {
  // 128 KiB for the whole store, so a peers status of that many bytes can't fit and the commit
  // fails with MDB_MAP_FULL.
  config.map_size = 128 << 10;
  // Entries that the new writer's first successful commit must remove; neither is in the list at
  // the end.
  const StoreBatch earlier_run{.writes = {{"svc/old", "{}"}, {"meta/metrics_listen", "[]"}}};
  ASSERT_TRUE(open_store(config).value().commit(earlier_run));
  start(1ms, {.dns_listen = {{SocketAddress::parse("[::1]:53").value()}}, .peers_json = "first"});
  messages.send(ServicesChanged{{plan("web", {1})}, "ams"});
  messages.send(PeersStatus{std::string(config.map_size, 'x')});
  // A second failure shows that the heartbeat has retried. Contains is used below because the
  // number of failures, and with it of log lines, is open.
  wait_until([](const WriterFigures& figures) { return figures.commit_failures >= 2; });
  EXPECT_THAT(log.take(), Contains("ERROR glanth_daemon::writer: state store commit failed, retrying at next "
                                   "heartbeat: MDB_MAP_FULL: Environment mapsize limit reached"));

  messages.send(PeersStatus{"newest"});
  messages.send(Stop());
  // Lists the store's entire contents in key order. "first" and the oversized status are gone,
  // since the retry writes the newest value, and the site comes from the services message that the
  // failed commits also held.
  EXPECT_THAT(
      store_after_the_end(),
      ElementsAre(Pair("meta/dns_listen", R"(["[::1]:53"])"), Pair("meta/heartbeat", "0"),
                  Pair("meta/peers", "newest"), Pair("meta/schema_version", "2"), Pair("meta/site", "ams"),
                  Pair("meta/started_at", std::to_string(view->copy_figures()->writer.started_at_ms)),
                  Key("svc/web")));
}

TEST_F(WriterTest, ReportsFailedCommitsOnceInAWhileAndCountsTheOthers) {
  config.map_size = 128 << 10;
  commit_failure_pause = 1h;
  start(1ms);
  messages.send(ServicesChanged{{plan("web", {1})}});
  messages.send(PeersStatus{std::string(config.map_size, 'x')});
  wait_until([](const WriterFigures& figures) { return figures.commit_failures >= 20; });
  messages.send(PeersStatus{"fits"});
  // An empty optional compares less than any number, so this stays false until a commit succeeds.
  wait_until([](const WriterFigures& figures) { return figures.last_commit_ms > 0; });
  messages.send(Stop());
  store_after_the_end();
  // Read after the end, since more commits may have failed between the first wait and the one that
  // went through. Of 20 failures, one is logged and the warning counts the other 19.
  const uint64_t failures = view->copy_figures()->writer.commit_failures;
  EXPECT_THAT(
      log.take(),
      ElementsAre(
          "ERROR glanth_daemon::writer: state store commit failed, retrying at next heartbeat: "
          "MDB_MAP_FULL: Environment mapsize limit reached",
          fmt::format("WARN glanth_daemon::writer: state store commits go through again; {0} more failed "
                      "since the last report left_out={0}",
                      failures - 1)));
}

// A run of failures shorter than the log's pause ends with the word that commits go through, once it logged
// one.
TEST_F(WriterTest, SaysThatCommitsGoThroughAgainAfterEveryRunOfFailuresThatItLogged) {
  config.map_size = 128 << 10;
  commit_failure_pause = 1h;
  // A clock that advances at each reading gives two commits different times even within one
  // millisecond, which the comparison with `failed_after` relies on.
  wall_clock_ms = [commits = uint64_t{0}]() mutable { return ++commits; };
  start(1h);
  // `failures` is the total so far, not the length of a run. The hourly heartbeat brings no retry,
  // so each run is a single failed commit, set off by ServicesChanged.
  for (const uint64_t failures : {1, 2}) {
    messages.send(PeersStatus{std::string(config.map_size, 'x')});
    messages.send(ServicesChanged{{plan("web", {1})}});
    wait_until([failures](const WriterFigures& figures) { return figures.commit_failures == failures; });
    // Empty in the first run, where any commit time counts as later.
    const std::optional<uint64_t> failed_after = view->copy_figures()->writer.last_commit_ms;
    messages.send(PeersStatus{"fits"});
    messages.send(ServicesChanged{{plan("web", {1})}});
    wait_until(
        [failed_after](const WriterFigures& figures) { return figures.last_commit_ms > failed_after; });
  }
  messages.send(Stop());
  store_after_the_end();
  // The second failure falls within the pause of an hour and gets no ERROR line, so the warning
  // after it reports one left out.
  EXPECT_THAT(
      log.take(),
      ElementsAre("ERROR glanth_daemon::writer: state store commit failed, retrying at next heartbeat: "
                  "MDB_MAP_FULL: Environment mapsize limit reached",
                  "WARN glanth_daemon::writer: state store commits go through again",
                  "WARN glanth_daemon::writer: state store commits go through again; 1 more failed "
                  "since the last report left_out=1"));
}

TEST_F(WriterTest, LogsAJumpOfTheClockAndOnlyCountsOneThatFollowsSoon) {
  uint64_t set_back_ms = 0;
  // Follows the monotonic clock, so that a jump comes from `set_back_ms` alone. The large base
  // keeps the unsigned difference above zero after both jumps, 1,000,000 ms in all.
  wall_clock_ms = [&set_back_ms] {
    return 1'000'000'000 + to_millis(monotonic_now().time_since_epoch()) - set_back_ms;
  };
  start(1ms);
  messages.send(ServicesChanged());
  wait_until(
      [](const WriterFigures& figures) { return figures.last_commit_ms > figures.started_at_ms + 10; });

  for (const uint64_t jumps : {1, 2}) {
    set_back_ms += 500'000;
    wait_until([jumps](const WriterFigures& figures) { return figures.clock_jumps == jumps; });
  }
  // The second jump is counted but adds no line. The digits are left open because time passes
  // between two readings of the clock, so the jump need not measure exactly 500.0 s.
  EXPECT_THAT(
      log.take(),
      ElementsAre(testing::MatchesRegex(
          R"(WARN glanth_daemon::writer: host clock jumped backward by [0-9]{3}\.[0-9] s; prefer slewing \(chrony\) to )"
          R"(stepping the clock event="?clock_jumped"? direction="?backward"? jump_ms=[0-9]{6})")));
}

TEST_F(WriterTest, FreesTheSlotOfADeadReaderAtEverySixtiethHeartbeat) {
  start(1ms);
  const Instant since = monotonic_now();
  for (int reader = 0; reader < 2; ++reader) {
    leave_a_dead_reader();
    std::vector<std::string> lines;
    while ((lines = log.take()).empty()) loop.run(sleep_for(1ms));
    EXPECT_THAT(lines, ElementsAre(HasSubstr("freed 1 store reader slot(s)")));
  }
  // Two checks, 60 heartbeats of 1 ms apart, take at least 120 ms. There is no upper bound, as
  // timers may run late.
  EXPECT_GE(monotonic_now() - since, 2 * 60 * 1ms);
}

TEST_F(WriterTest, FailsWhenAStoreJobThrows) {
  start(1ms);
  // The dead reader gives the reader check a line to log, and logging it now throws inside that
  // job. The writer must turn this into an error of its own and close the channel.
  divert_log([](const LogEvent&) { throw std::runtime_error("broken"); });
  leave_a_dead_reader();
  EXPECT_THAT(loop.run(writer.join()).error(),
              testing::StartsWith("a store commit or reader check panicked"));
  EXPECT_EQ(messages.send(Stop()), SendStatus::Closed);
}

}  // namespace
}  // namespace glanth
