#include <gmock/gmock.h>
#include <unistd.h>

#include <random>

#include "base/file.h"
#include "daemon/store/saved_history.h"
#include "daemon/store/state_store.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

constexpr size_t kServices = 20;

// Every fifth record is too large to share a page.
StoreBatch every_record() {
  StoreBatch batch{.clears_services = true};
  for (size_t i = 0; i < kServices; ++i) {
    batch.write(fmt::format("svc/{}", i), std::string(i % 5 == 0 ? 5000 : 700, 'x'));
    batch.write(fmt::format("hist/{}", i), R"({"backends":{}})");
  }
  return batch;
}

// A file with branch, leaf and overflow pages, and a list of free ones.
std::string sound_store(const TempDir& directory) {
  const StoreConfig config{.path = directory.path("sound.mdb")};
  StateStore store = open_store(config).value();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(store.commit(every_record()));
  return open_capped(config.path, config.map_size).value();
}

// Whatever happened to the file, a daemon must come up and go on committing.
void expect_usable(const TempDir& directory, const std::string& contents) {
  const StoreConfig config{.path = directory.write("state.mdb", contents)};
  auto store = open_store(config);
  ASSERT_TRUE(store) << store.error();
  const bool moved_aside = ::unlink((config.path + ".corrupt").c_str()) == 0;
  EXPECT_EQ(read_saved_history(*store).size(), moved_aside ? 0 : kServices);
  for (int i = 0; i < 4; ++i) {
    const auto sizes = store->commit(every_record());
    ASSERT_TRUE(sizes) << sizes.error().to_string();
  }
}

TEST(Damage, NoLostPageKeepsTheDaemonFromRunning) {
  const TempDir directory;
  const std::string sound = sound_store(directory);
  const size_t page_size = ::getpagesize();
  std::string noise(page_size, '\0');
  std::ranges::generate(noise, std::minstd_rand());
  const std::pair<const char*, std::string> pages[] = {
      {"zeros", std::string(page_size, '\0')}, {"ones", std::string(page_size, '\xFF')}, {"noise", noise}};

  for (size_t offset = 0; offset < sound.size(); offset += page_size) {
    for (const auto& [name, page] : pages) {
      SCOPED_TRACE(fmt::format("{} in page {}", name, offset / page_size));
      expect_usable(directory, std::string(sound).replace(offset, page_size, page));
    }
  }
}

}  // namespace
}  // namespace glanth
