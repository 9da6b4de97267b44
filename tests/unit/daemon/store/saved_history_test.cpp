/*
 * Checks how saved histories are read while another process holds the readers' mutex of the lock
 * file. A child process takes the mutex, the read runs on a Loop in the test's thread, and the
 * captured log tells when the wait has begun. From there one test frees the mutex and expects the
 * histories, while the other asks for a stop and expects nothing.
 */
#include "daemon/store/saved_history.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <pthread.h>
#include <sys/mman.h>

#include <thread>

#include "runtime/deadline.h"
#include "runtime/loop.h"
#include "tests/unit/support/captured_log.h"
#include "tests/unit/support/holding_child.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;

constexpr std::string_view kHistory =
    R"({"backends":{"127.0.0.1:1":[{"at":1,"from":"unknown","to":"healthy","reason":null}]}})";

// Where LMDB 0.9 keeps it in its lock file, on a 64-bit system.
constexpr off_t kReadersMutex = 8;

// A member of the store's group, in a process of its own, that holds the readers' mutex of the lock file
// until it is let go.
HoldingChild::Hold readers_mutex(const std::string& lock_path) {
  // Runs in the child, which maps the lock file shared, so that locking the mutex there is seen by
  // the process that reads.
  return [lock_path](const std::function<bool()>& until_let_go) {
    const int file = ::open(lock_path.c_str(), O_RDWR);
    void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(map) + kReadersMutex);
    const bool held = map != MAP_FAILED && ::pthread_mutex_lock(mutex) == 0;
    // Waiting comes first, so the child stays until it is let go even if it failed to take the
    // mutex; the result then tells of that failure.
    return until_let_go() && held && ::pthread_mutex_unlock(mutex) == 0;
  };
}

constexpr std::string_view kWaitBegins =
    "WARN glanth_daemon::cli: cannot read state history yet, trying again for up to 60.0 s: the readers' "
    "mutex of its lock file has been held for a second, by a process that reads the store";

std::shared_ptr<const StateStore> store_with_history(const StoreConfig& config) {
  auto store = std::make_shared<StateStore>(open_store(config).value());
  EXPECT_TRUE(store->commit({.writes = {{"hist/web", std::string(kHistory)}}}));
  return store;
}

TEST(SavedHistory, IsReadAgainWhileAReaderHoldsTheReadersMutexAndNotGivenUp) {
  const TempDir directory;
  const StoreConfig config{.path = directory.path("state.mdb")};
  const auto store = store_with_history(config);
  CapturedLog log;
  HoldingChild holder(readers_mutex(config.path + "-lock"));
  // Loop::run blocks the test's thread until the read ends, so another thread must watch for the
  // warning and free the mutex.
  std::thread member([&] {
    std::vector<std::string> lines;
    while ((lines = log.take()).empty()) std::this_thread::sleep_for(1ms);
    EXPECT_THAT(lines, ElementsAre(kWaitBegins));
    holder.let_go();
  });
  const auto histories = Loop().run(read_saved_history(store, never)).value();
  member.join();
  ASSERT_TRUE(histories) << histories.error();
  ASSERT_THAT(*histories, ElementsAre(Key("web")));
  EXPECT_EQ(histories->at("web"), decode_service_history(kHistory).value());
  // The warning was already taken by the thread, so only the line that ends the wait is left.
  EXPECT_THAT(log.take(), ElementsAre("INFO glanth_daemon::cli: read state history after all"));
}

// Asked for once the wait has begun, whose warning it keeps in `logged`.
Task<> stop_once_logged(CapturedLog& log, std::vector<std::string>& logged) {
  while ((logged = log.take()).empty()) co_await sleep_for(1ms);
}

TEST(SavedHistory, AStopRequestEndsTheWaitWithNothingWhileTheReadersMutexIsStillHeld) {
  const TempDir directory;
  const StoreConfig config{.path = directory.path("state.mdb")};
  const auto store = store_with_history(config);
  CapturedLog log;
  HoldingChild holder(readers_mutex(config.path + "-lock"));
  std::vector<std::string> logged;
  const StopRequest stop = [&log, &logged] { return stop_once_logged(log, logged); };
  // An empty outer value means stopped, which is neither an error nor an empty set of histories.
  EXPECT_FALSE(Loop().run(read_saved_history(store, stop)).has_value());
  EXPECT_THAT(logged, ElementsAre(kWaitBegins));
  holder.let_go();
  const auto histories = Loop().run(read_saved_history(store, never)).value();
  ASSERT_TRUE(histories) << histories.error();
  EXPECT_THAT(*histories, ElementsAre(Key("web")));
  // The first warning went to `logged`, so an empty log shows that the stopped read added nothing
  // and that the second had no wait to report.
  EXPECT_THAT(log.take(), IsEmpty());
}

}  // namespace
}  // namespace glanth
