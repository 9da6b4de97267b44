#include "daemon/store/state_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>

#include "runtime/platform/file_mapping.h"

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

TEST(MappedPages, LetsTheMapGoOnceEnoughHasBeenWritten) {
  const TempDir directory;
  const std::string path = directory.path("mapped");
  constexpr size_t kLength = 4096 * kKiB;
  std::ofstream(path) << std::string(kLength, 'x');
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  void* const map = ::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, file.get(), 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_EQ(find_file_mapping(file.get(), kLength / 2), std::nullopt);
  const auto found = find_file_mapping(file.get(), kLength);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data(), map);

  MappedPages pages(*found);
  size_t sum = 0;
  for (size_t at = 0; at < kLength; at += 4096) sum += static_cast<size_t>(found->data()[at]);
  EXPECT_EQ(sum, kLength / 4096 * 'x');
  pages.note_written(kKiB);
  EXPECT_GT(resident_bytes(path), kLength / 2);
  pages.note_written(16 * kKiB);
  EXPECT_LT(resident_bytes(path), 64 * kKiB);
  EXPECT_EQ(found->data()[kLength - 1], std::byte{'x'});  // Read again from the system's cache.
  ::munmap(map, kLength);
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
