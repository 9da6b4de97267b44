#include "daemon/store/state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(StateStore, ExtendsAFileThatLmdbLeftShorterThanItRecords) {
  const TempDir directory;
  const std::string path = directory.path("state.mdb");
  LmdbEnvironment environment = LmdbEnvironment::open(path, {.flags = MDB_NOSYNC}).value();
  ASSERT_TRUE(environment.open_database());
  for (const size_t passing_size : {1UL, 1UL, 1UL, 1UL, 1UL, 100 * kKiB}) {
    LmdbTransaction transaction = environment.begin_write().value();
    ASSERT_TRUE(transaction.put("kept", "x"));
    ASSERT_TRUE(transaction.put("passing", std::string(passing_size, 'x')));
    ASSERT_TRUE(transaction.erase("passing"));
    ASSERT_TRUE(std::move(transaction).commit());
  }
  ASSERT_LT(std::filesystem::file_size(path), environment.sizes().used_bytes);

  StateStore store(path, Fd(), std::move(environment));
  const StoreSizes sizes = store.commit({}).value();
  EXPECT_EQ(std::filesystem::file_size(path), sizes.used_bytes);
}

}  // namespace
}  // namespace glanth
