/*
 * Runs StoreClient against real LMDB files in a temporary directory. Forked children commit the
 * entries, and the parent looks the service up and compares the answer, either a backend or an
 * error text. Between lookups the tests grow, replace, truncate or overwrite the file under open
 * handles. Expectations that fail in a child reach the parent only through the exit status, so a
 * started child has to be passed to finish.
 */
#include "glanth/store_client.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/clock.h"
#include "format/keys.h"
#include "format/lmdb.h"
#include "format/records.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;
using Entries = std::map<std::string, std::string>;

constexpr uint64_t kSmallMap = 1 << 21;
constexpr uint64_t kLargeMap = 4 * kSmallMap;

pid_t start_child(std::invocable auto work) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // An exception that escapes ends the child here, because of noexcept; otherwise it would unwind
  // into the child's copy of the test runner. The _exit after it skips the fixture's destructors
  // and the exit handlers, which are the parent's to run.
  [&]() noexcept { work(); }();
  ::_exit(testing::Test::HasFailure() ? 1 : 0);
}

void finish(pid_t child) {
  // If waitpid fails, this value stays and the expectation below fails.
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

bool eventually(std::invocable auto condition) {
  for (const Instant deadline = from_now(60s); monotonic_now() < deadline; std::this_thread::sleep_for(1ms)) {
    if (condition()) return true;
  }
  return false;
}

// The service "api", at a site that is named after its first backend.
Entries published(const std::vector<std::string>& backends) {
  ServiceRecord service{.name = "api", .on_all_down = OnAllDown::Closed};
  for (const std::string& id : backends) {
    service.backends.push_back({.id = id, .state = HealthState::Healthy});
  }
  // The site repeats the id of the first backend, so a reader that mixed two commits would show
  // two different names; look_up_until_last relies on this. The list must not be empty, because of
  // front().
  return {{"meta/schema_version", "2"},
          {"meta/heartbeat", std::to_string(unix_millis_now())},
          {"meta/site", backends.front()},
          {"svc/api", to_json(service)}};
}

LmdbEnvironment open_for_writing(const std::string& path, uint64_t map_size = kSmallMap) {
  // MDB_NOSYNC leaves out the flush to disk. Other processes see the commits all the same, and
  // nothing here has to outlive a crash of the system.
  LmdbEnvironment environment =
      LmdbEnvironment::open(path, {.flags = MDB_NOSYNC, .map_size = map_size}).value();
  environment.open_database().value();
  return environment;
}

void commit(const LmdbEnvironment& environment, const Entries& entries) {
  // One transaction holds the entries, so a reader sees all of them or none. Keys that are not
  // named keep their values, which lets a test change the heartbeat alone.
  LmdbTransaction transaction = environment.begin_write().value();
  for (const auto& [key, value] : entries) transaction.put(key, value).value();
  std::move(transaction).commit().value();
}

// Gives a backend or an error as text, so that one comparison covers both. A successful call uses
// up one turn of the handle's rotation.
std::string answer(const StoreClient& client, std::string_view service = "api") {
  const LookupResult<std::string> backend = client.client_lookup(service);
  return backend ? *backend : backend.error().to_string();
}

class StoreClientTest : public testing::Test {
 protected:
  // So that only a heartbeat of 0 is stale, however slow the machine.
  static void SetUpTestSuite() { ::setenv("GLANTH_MAX_STALENESS", "3600s", 1); }

  // From another process, as LMDB demands.
  void write(const Entries& entries, uint64_t map_size = kSmallMap) const {
    // The environment is a temporary that lives until commit returns, and finish waits for the
    // child, so the writer is gone before the test goes on.
    finish(start_child([&] { commit(open_for_writing(path, map_size), entries); }));
  }

  // How many environments this process has on the store.
  size_t times_open() const {
    return std::ranges::count_if(fs::directory_iterator("/proc/self/fd"), [&](const fs::directory_entry& fd) {
      std::error_code unreadable;
      // Compares the files themselves and not their names, so the spelling of a path does not
      // matter. With the error code, a file that cannot be examined counts as no match instead of
      // throwing.
      return fs::equivalent(fd, lock_path, unreadable);
    });
  }

  // The order of these members matters: path is built from directory and client from path, and
  // client is destroyed before the directory is.
  TempDir directory;
  const std::string path = directory.path("state.mdb");
  const std::string lock_path = path + "-lock";
  const StoreClient client = StoreClient::with_store_path(path);
};

TEST_F(StoreClientTest, SeesTheStoreAppearAndEveryCommitAtOnce) {
  EXPECT_EQ(answer(client), "UNAVAILABLE: store " + path + " does not exist; is the glanth daemon running?");
  write(published({"a"}));
  EXPECT_EQ(answer(client), "a");
  write(published({"b"}));
  EXPECT_EQ(answer(client), "b");
  write({{"meta/site", "ams"}});
  EXPECT_EQ(client.lookup_service("api")->local_site, "ams");
  write({{"meta/heartbeat", "0"}});
  EXPECT_THAT(answer(client), StartsWith("ALL_DOWN: service api: the store is stale"));
}

TEST_F(StoreClientTest, GoesStaleWithoutACommit) {
  write(published({"a"}));
  ::setenv("GLANTH_MAX_STALENESS", "300ms", 1);
  // The limit has to be taken while the handle is made: the variable is back at 3600s before the
  // first lookup, and still this handle goes stale after 300 ms while the fixture's client does
  // not.
  const StoreClient impatient = StoreClient::with_store_path(path);
  SetUpTestSuite();
  EXPECT_TRUE(eventually([&] { return answer(impatient).starts_with("ALL_DOWN"); }));
  EXPECT_EQ(answer(client), "a");
}

TEST_F(StoreClientTest, AServiceHasOneRotationForEverySpellingThreadAndCommit) {
  write(published({"a", "b", "c", "d", "e"}));
  std::string turns = answer(client, "api");
  turns += answer(client, "API.");
  std::thread([&] { turns += answer(client); }).join();
  write(published({"a", "b", "c", "d", "e"}));
  turns += answer(client);
  turns += *client.select_backend(*client.lookup_service("Api"));
  // The five turns may start at any backend. "cdeab", for example, is found in two rounds written
  // one after the other, whereas a skipped or repeated backend is not.
  EXPECT_THAT("abcdeabcde", testing::HasSubstr(turns));

  std::set<std::string> first_turns;
  // New handles must not all begin with the same backend, or many short-lived programs would load
  // that one alone.
  for (int i = 0; i < 40; ++i) first_turns.insert(answer(StoreClient::with_store_path(path)));
  EXPECT_GT(first_turns.size(), 1U);
}

TEST_F(StoreClientTest, FollowsAMapThatHasGrown) {
  write(published({"a"}));
  EXPECT_EQ(answer(client), "a");
  Entries more = published({"b"});
  // 4 MiB of padding cannot fit in the 2 MiB map, so the store has to outgrow the size it had at
  // the first lookup.
  more["padding"] = std::string(2 * kSmallMap, 'x');
  write(more, kLargeMap);
  EXPECT_EQ(answer(client), "b");
}

TEST_F(StoreClientTest, RetriesAFailureInAReplacedStoreButLeavesAFreshOneAlone) {
  write(published({"old"}));
  EXPECT_EQ(answer(client), "old");
  fs::remove(path);
  fs::remove(lock_path);
  Entries next = published({"new"});
  next["svc/added"] = next["svc/api"];
  write(next);

  // The open environment still maps the deleted file, whose heartbeat is fresh, so a lookup that
  // succeeds there does not move on. "added" is missing from the old store; that failure makes the
  // client open the new one, and from then on "api" is answered from there too.
  EXPECT_EQ(answer(client), "old");
  EXPECT_EQ(answer(client, "added"), "new");
  EXPECT_EQ(answer(client), "new");
}

TEST_F(StoreClientTest, KeepsTheOldStoreWhileItsReplacementCannotBeOpened) {
  write(published({"old"}));
  EXPECT_EQ(answer(client), "old");
  fs::remove(lock_path);
  // The rename puts another file at the path and leaves the old one intact for the environment
  // that maps it. Copying over the old file would destroy the data that the last lookup still
  // needs.
  fs::rename(directory.write("garbage", std::string(1 << 14, 'x')), path);
  EXPECT_FALSE(client.reopen_if_replaced());
  EXPECT_EQ(answer(client), "old");
}

TEST_F(StoreClientTest, RemembersForAWhileThatTheFileWasTooShort) {
  write(published({"a"}));
  const std::string whole = directory.path("whole");
  fs::copy_file(path, whole);
  const uint64_t length = fs::file_size(path);
  fs::resize_file(path, length - 1);

  const Instant start = monotonic_now();
  const std::string failure = answer(client);
  EXPECT_EQ(failure,
            fmt::format("UNAVAILABLE: cannot open store {}: truncated: {} bytes, LMDB records {} bytes", path,
                        length - 1, length));
  fs::rename(whole, path);
  EXPECT_TRUE(eventually([&] { return answer(client) != failure; }));
  // The start was taken before the failing lookup. The whole file is back almost at once, so the
  // second passes because the failure is remembered.
  EXPECT_GE(monotonic_now() - start, 1s);
  EXPECT_EQ(answer(client), "a");
}

TEST_F(StoreClientTest, SurvivesAFileThatIsCutShortWhileItIsOpen) {
  write(published({"a"}));
  const std::string whole = directory.path("whole");
  fs::copy_file(path, whole);
  constexpr uint64_t kTrustedMs = 10;
  const uint64_t page = ::sysconf(_SC_PAGESIZE);

  // LMDB begins a file with two meta pages, so these lengths leave both, one or none of them.
  // Touching a mapped page beyond the end of the file raises SIGBUS, which would kill the test
  // instead of giving an error.
  for (const uint64_t length : {2 * page, page, uint64_t{0}}) {
    SCOPED_TRACE(length);
    const StoreClient handle = StoreClient::with_store_path(path);
    EXPECT_EQ(answer(handle), "a");
    const uint64_t answered_at_ms = unix_millis_now();
    fs::resize_file(path, length);
    // Nothing is promised for a lookup within 10 ms of the last answer, so the test lets that time
    // pass first.
    ASSERT_TRUE(eventually([&] { return unix_millis_now() >= answered_at_ms + kTrustedMs; }));
    EXPECT_THAT(answer(handle), StartsWith("UNAVAILABLE: "));
    fs::copy_file(whole, path, fs::copy_options::overwrite_existing);
  }
}

TEST_F(StoreClientTest, NoticesAFileThatWasWrittenOverAtTheSameCommit) {
  write(published({"old"}));
  EXPECT_EQ(answer(client), "old");
  // Both stores are made by the same steps, so their last transaction has the same number, and
  // copying over the file keeps its inode. Neither of the two can tell the client that the content
  // is new.
  finish(start_child([&] {
    commit(open_for_writing(directory.path("next")), published({"new"}));
    fs::copy_file(directory.path("next"), path, fs::copy_options::overwrite_existing);
  }));
  EXPECT_TRUE(eventually([&] { return answer(client) == "new"; }));
}

TEST_F(StoreClientTest, LeavesNoDescriptorToAProgramThatIsStarted) {
  write(published({"a"}));
  EXPECT_EQ(answer(client), "a");
  // The shell and ls inherit what is not marked close-on-exec. The "!" turns the result of grep
  // round, so 0 means that neither the store nor its lock file was listed.
  EXPECT_EQ(std::system("! ls -l /proc/self/fd/ | grep state.mdb"), 0);
}

TEST_F(StoreClientTest, HandlesNeverHaveOneLockFileOpenTwice) {
  write(published({"old"}));
  {
    const StoreClient first = StoreClient::with_store_path(path);
    const StoreClient second = StoreClient::with_store_path(directory.path("./state.mdb"));
    EXPECT_EQ(answer(first) + answer(second), "oldold");
    // LMDB uses fcntl locks, and closing one descriptor of a file drops all such locks that the
    // process has on it. Two handles on one store therefore have to share an environment, even if
    // they spell the path differently.
    EXPECT_EQ(times_open(), 1U);

    finish(start_child([&] { commit(open_for_writing(directory.path("next")), published({"new"})); }));
    fs::rename(directory.path("next"), path);
    EXPECT_TRUE(first.reopen_if_replaced());
    // The rename replaced the data file but not the lock file, so the old and the new environment
    // would share the latter. The second handle has to move along with the first.
    EXPECT_EQ(times_open(), 1U);
    EXPECT_EQ(answer(first) + answer(second), "newnew");
    EXPECT_EQ(times_open(), 1U);
  }
  EXPECT_EQ(times_open(), 0U);
}

TEST_F(StoreClientTest, AForkedChildReadsThroughAnEnvironmentOfItsOwn) {
  write(published({"a"}));
  EXPECT_EQ(answer(client), "a");
  finish(start_child([&] {
    EXPECT_EQ(answer(client), "a");
    write(published({"b"}));
    EXPECT_EQ(answer(client) + answer(StoreClient::with_store_path(path)), "bb");
    // One is inherited from the parent, which LMDB forbids a child to use, and the other is the
    // child's own, shared by both handles here.
    EXPECT_EQ(times_open(), 2U);
  }));
  EXPECT_EQ(answer(client), "b");
}

// Commits, stops, and starts again with a larger map or on a new file, and ends on the backend "last".
void play_daemon(const std::string& path) {
  constexpr uint64_t kRunsOnOneFile = 2;
  for (uint64_t run = 0; run < 5 * kRunsOnOneFile; ++run) {
    const uint64_t map_size = run % kRunsOnOneFile == 0 ? kSmallMap : kLargeMap;
    const LmdbEnvironment environment = open_for_writing(path, map_size);
    // A third of the large map is about 2.8 million bytes, more than the whole small map, so the
    // second run on a file makes readers follow its growth.
    commit(environment, {{"padding", std::string(map_size / 3, 'x')}});
    for (int step = 0; step < 20; ++step) {
      commit(environment, published({fmt::format("{}-{}", run, step)}));
      std::this_thread::sleep_for(4ms);
    }
    // Makes the store stale before it is deleted, so that lookups in it fail and the clients turn
    // to the new file. With a fresh heartbeat they could go on answering from the deleted one.
    commit(environment, {{"meta/heartbeat", "0"}});
    if ((run + 1) % kRunsOnOneFile == 0) {
      fs::remove(path);
      fs::remove(path + "-lock");
    }
  }
  commit(open_for_writing(path), published({"last"}));
}

void look_up_until_last(const StoreClient& client) {
  for (const Instant deadline = from_now(120s); answer(client) != "last";) {
    ASSERT_LT(monotonic_now(), deadline);
    if (const auto snapshot = client.lookup_service("api")) {
      // Both names come from one snapshot and differ only if it mixes two commits.
      ASSERT_EQ(snapshot->local_site, snapshot->service_record.backends.at(0).id);
    } else {
      ASSERT_EQ(snapshot.error().kind, LookupErrorKind::Unavailable) << snapshot.error().message;
    }
  }
}

TEST_F(StoreClientTest, ThreadsSeeWholeCommitsWhileTheStoreGrowsAndIsReplaced) {
  // The fork comes before the threads start, since a child has only the thread that forked and
  // would find locks held by others locked for good.
  const pid_t daemon = start_child([&] { play_daemon(path); });
  std::atomic<bool> done = false;
  std::jthread short_lived_handles([&] {
    while (!done) answer(StoreClient::with_store_path(path));
  });
  {
    const StoreClient other = StoreClient::with_store_path(path);
    // Declared after the handle they use, so the threads are joined before it is destroyed. Only
    // then is done set, which keeps the short-lived handles coming until the last lookup.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back(look_up_until_last, std::cref(i % 3 == 0 ? other : client));
    }
  }
  done = true;
  finish(daemon);
}

}  // namespace
}  // namespace glanth
