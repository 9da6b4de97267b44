#include "daemon/store/state_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "daemon/store/lock_table.h"
#include "tests/unit/support/holding_child.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

constexpr size_t kKiB = 1024;

// Some two megabytes.
StoreBatch many_records() {
  StoreBatch batch;
  for (int i = 0; i < 2000; ++i) batch.write(fmt::format("svc/{}", i), std::string(kKiB, 'x'));
  return batch;
}

// Of this process's map of the file.
size_t resident_bytes(const std::string& path) {
  std::ifstream maps("/proc/self/smaps");
  std::string word;
  while (maps >> word && word != path) continue;
  while (maps >> word && word != "Rss:") continue;
  maps >> word;
  return std::stoul(word) * kKiB;
}

TEST(StateStore, KeepsNoCopiesOfRewrittenRecordsInMemory) {
  const TempDir directory;
  const StoreConfig config{.path = directory.path("state.mdb")};
  StateStore store = open_store(config).value();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.commit(many_records()));
  EXPECT_LT(resident_bytes(config.path), 1024 * kKiB);
  EXPECT_EQ(store.begin_read()->find("svc/7").value(), std::string(kKiB, 'x'));
}

// Each rewrites records far apart, so that every one reads pages of its own.
TEST(StateStore, LetsTheMapGoAfterEveryCommitHoweverSmall) {
  const TempDir directory;
  const StoreConfig config{.path = directory.path("state.mdb")};
  StateStore store = open_store(config).value();
  ASSERT_TRUE(store.commit(many_records()));
  for (int round = 0; round < 50; ++round) {
    StoreBatch batch;
    for (int i = round; i < 2000; i += 400) batch.write(fmt::format("svc/{}", i), std::string(kKiB, 'y'));
    ASSERT_TRUE(store.commit(batch));
    ASSERT_LT(resident_bytes(config.path), 256 * kKiB) << round;
  }
}

// Records that grow from a share of their key's page to a page of their own, as a service's records do in its
// first heartbeats, must not leave the keys' pages nearly empty: every commit would copy each of them again.
TEST(StateStore, KeepsTheKeysOfRecordsThatGrewOnFewPages) {
  constexpr size_t kRecords = 1000;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));  // LMDB's page is the system's.
  const TempDir directory;
  StateStore store = open_store({.path = directory.path("state.mdb")}).value();
  uint64_t used_bytes = 0;
  // In 4,096ths of a page: from a quarter to more than LMDB keeps on a key's page.
  for (const size_t share : {1000, 1500, 1900, 2100, 2101, 2102, 2103, 2104, 2105, 2106}) {
    StoreBatch batch;
    for (size_t i = 0; i < kRecords; ++i) {
      batch.write(fmt::format("svc/s{}.example", i), std::string(share * page / 4096, 'x'));
    }
    used_bytes = store.commit(batch).value().used_bytes;
  }
  // LMDB needs some three pages for each record that every commit rewrites; their keys should need few more.
  EXPECT_LT(used_bytes, 3 * kRecords * page + kRecords / 2 * page);
  EXPECT_EQ(store.begin_read()->find("svc/s7.example").value()->size(), 2106 * page / 4096);
}

// LMDB counts the pages of a record that a transaction wrote and erased again, but never writes them.
void leave_shorter_than_recorded(const LmdbEnvironment& environment, const std::string& path) {
  for (const size_t passing_size : {1UL, 1UL, 1UL, 1UL, 1UL, 100 * kKiB}) {
    LmdbTransaction transaction = environment.begin_write().value();
    ASSERT_TRUE(transaction.put("kept", "x"));
    ASSERT_TRUE(transaction.put("passing", std::string(passing_size, 'x')));
    ASSERT_TRUE(transaction.erase("passing"));
    ASSERT_TRUE(std::move(transaction).commit());
  }
  ASSERT_LT(std::filesystem::file_size(path), environment.sizes().used_bytes);
}

TEST(StateStore, ExtendsAFileThatLmdbLeftShorterThanItRecords) {
  const TempDir directory;
  const std::string path = directory.path("state.mdb");
  LmdbEnvironment environment = LmdbEnvironment::open(path, {.flags = MDB_NOSYNC}).value();
  ASSERT_TRUE(environment.open_database());
  leave_shorter_than_recorded(environment, path);

  StateStore store(path, Fd(), std::move(environment));
  const StoreSizes sizes = store.commit({}).value();
  EXPECT_EQ(std::filesystem::file_size(path), sizes.used_bytes);
}

// A member of the store's group, in a process of its own, that holds the writer mutex of the lock file and
// ends without giving it back, once the file has been cut: then the kernel finds no mutex to mark.
HoldingChild::Hold writer_mutex(const std::string& lock_path) {
  return [lock_path](const std::function<bool()>& until_let_go) {
    const int file = ::open(lock_path.c_str(), O_RDWR);
    void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    auto* mutex =
        reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(map) + LockTableLayout::kWriterMutexWord);
    const bool held = map != MAP_FAILED && ::pthread_mutex_lock(mutex) == 0;
    return until_let_go() && held;
  };
}

// Whether a thread waits for the writer mutex, as it marks the mutex's word.
bool has_waiters(const std::string& lock_path) {
  constexpr uint32_t kWaiters = 0x80000000;
  const Fd file(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  uint32_t word = 0;
  return ::pread(file.get(), &word, sizeof(word), LockTableLayout::kWriterMutexWord) == sizeof(word) &&
         (word & kWaiters) != 0;
}

// A commit that waits for the writer mutex, while the lock file is cut and cannot be given its length back:
// the file system refuses it, here by a limit on the size of files that the data file stays within. The
// commit goes through, on the map that has become the process's own, and fails, as no reader may see it; the
// data file must still get the length that LMDB records.
[[noreturn]] void commit_while_the_lock_file_cannot_be_given_its_length_back(const std::string& path) {
  constexpr unsigned kSlots = 8192;  // A table of 512 KiB, which the limit keeps from its length.
  constexpr rlim_t kFileSizeLimit = 256 * kKiB;
  LmdbEnvironment environment =
      LmdbEnvironment::open(path, {.flags = MDB_NOSYNC, .reader_slots = kSlots}).value();
  if (!environment.open_database()) std::_Exit(2);
  leave_shorter_than_recorded(environment, path);
  const uint64_t recorded = environment.sizes().used_bytes;
  if (std::filesystem::file_size(path) >= recorded || recorded >= kFileSizeLimit) std::_Exit(2);
  const std::string lock_path = path + "-lock";
  std::optional<StateStore> store(std::in_place, path, Fd(), std::move(environment));

  HoldingChild holder(writer_mutex(lock_path));
  LmdbResult<StoreSizes> committed = std::unexpected(LmdbError{0});
  std::thread committing([&store, &committed] { committed = store->commit({.writes = {{"kept", "y"}}}); });
  while (!has_waiters(lock_path)) std::this_thread::sleep_for(1ms);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{.rlim_cur = kFileSizeLimit, .rlim_max = limit.rlim_max};
  if (::truncate(lock_path.c_str(), 0) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);
  holder.let_go();
  committing.join();
  const bool refused = !committed && committed.error().code == kLockFileUnbacked;

  // As the next start finds the file, which takes one shorter than LMDB records for a damaged one.
  store.reset();
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const LmdbEnvironment reopened = LmdbEnvironment::open(path, {.flags = MDB_RDONLY}).value();
  const auto shortfall = check_store_length(reopened);
  std::_Exit(refused && shortfall && !*shortfall ? 0 : 1);
}

TEST(StateStoreDeathTest, ExtendsTheFileAfterACommitThatTheLockFileCouldNotShare) {
  const TempDir directory;
  EXPECT_EXIT(commit_while_the_lock_file_cannot_be_given_its_length_back(directory.path("state.mdb")),
              testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace glanth
