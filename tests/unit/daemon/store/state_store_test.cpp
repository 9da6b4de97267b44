#include "daemon/store/state_store.h"

#include <gtest/gtest.h>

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
