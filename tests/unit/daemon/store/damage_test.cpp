/*
 * Damages the store's files on purpose and checks that the daemon's side of the store still opens,
 * reads and commits. The lock file is damaged by writing numbers at fixed offsets, mostly while a
 * child process holds a reader slot, and the store must then refuse or mend it without touching
 * the data. The data file is damaged one whole page at a time, and there the store may set the
 * file aside and begin empty, but it must come up.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <random>

#include "base/fd.h"
#include "base/file.h"
#include "daemon/store/saved_history.h"
#include "daemon/store/state_store.h"
#include "runtime/deadline.h"
#include "runtime/loop.h"
#include "tests/unit/support/holding_child.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::HasSubstr;

constexpr size_t kServices = 20;

// Where LMDB 0.9 keeps them in its lock file, as 32-bit numbers, on a 64-bit system.
constexpr off_t kMagic = 0;
constexpr off_t kReaders = 56;
constexpr off_t kFirstSlot = 128;
constexpr off_t kSlotSize = 64;
constexpr off_t kSlotPid = 8;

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
  // LMDB never writes over pages in use, so the second commit replaces those of the first, and
  // this is what fills the list of free pages.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(store.commit(every_record()));
  return open_capped(config.path, config.map_size).value();
}

// The outer value is empty only if a stop was asked for, which `never` does not do; the inner one
// is the result of the read.
size_t count_saved_histories(std::shared_ptr<const StateStore> store) {
  return Loop().run(read_saved_history(std::move(store), never)).value().value().size();
}

// Whatever happened to the file, a daemon must come up and go on committing.
void expect_usable(const TempDir& directory, const std::string& contents) {
  const StoreConfig config{.path = directory.write("state.mdb", contents)};
  auto opened = open_store(config);
  ASSERT_TRUE(opened) << opened.error();
  const auto store = std::make_shared<StateStore>(*std::move(opened));
  // The unlink both tells whether the file was set aside and clears it away, so that the next call
  // on the same directory is not misled by an old one.
  const bool moved_aside = ::unlink((config.path + ".corrupt").c_str()) == 0;
  // Nothing in between is accepted: either a new, empty store or all 20 histories.
  EXPECT_EQ(count_saved_histories(store), moved_aside ? 0 : kServices);
  // LMDB takes up freed pages only in later transactions, so damage to the list of free pages may
  // not show in the first commit.
  for (int i = 0; i < 4; ++i) {
    const auto sizes = store->commit(every_record());
    ASSERT_TRUE(sizes) << sizes.error().to_string();
  }
}

// Keeps a reader slot in another process, since LMDB's locks belong to a process.
HoldingChild::Hold reader_slot(const std::string& path) {
  return [path](const std::function<bool()>& until_let_go) {
    const auto environment = LmdbEnvironment::open(path, {.flags = MDB_RDONLY});
    const auto kept = environment->begin_read();
    // The transaction must outlive the wait, as its slot is held only while it is open. Waiting
    // comes first in the condition, so the child stays until it is let go even if the read failed
    // to begin.
    return until_let_go() && kept;
  };
}

void write_number(const std::string& path, off_t offset, uint32_t number) {
  const Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::pwrite(file.get(), &number, sizeof(number), offset), sizeof(number));
}

void lie_about_readers(const std::string& lock_path) {
  for (off_t slot = 0; slot < kReaderSlots; ++slot) {
    // A slot whose pid is not zero counts as taken.
    write_number(lock_path, kFirstSlot + slot * kSlotSize + kSlotPid, 1);
  }
  // At 64 bytes a slot this claims 3.2 GB of table, far past the end of the lock file, so code
  // that walked it by this count would leave the map.
  write_number(lock_path, kReaders, 50'000'000);
}

TEST(Damage, OnlyTheDataFileCountsAndALockFileThatLiesCostsNoData) {
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"MDB_INVALID: File is not an LMDB file",
       [](const std::string& lock) { write_number(lock, kMagic, 0); }},
      {"the reader table of its lock file claims more readers than it has slots", lie_about_readers},
  };
  for (const auto& [finding, damage] : damages) {
    SCOPED_TRACE(finding);
    const TempDir directory;
    const StoreConfig config{.path = directory.path("state.mdb")};
    const std::string lock = config.path + "-lock";
    // The store is a temporary and is closed again here, which leaves the child below as the only
    // user of the lock file.
    ASSERT_TRUE(open_store(config).value().commit(every_record()));
    {
      // LMDB sets up a lock file anew when nobody else has it open. The child prevents that, so
      // the open below meets the damage.
      const HoldingChild reader(reader_slot(config.path));
      damage(lock);
      const auto refused = open_store(config);
      ASSERT_FALSE(refused);
      EXPECT_THAT(refused.error(),
                  HasSubstr(fmt::format("state store lock file {} is damaged ({})", lock, finding)));
      // A damaged lock file must not get the data file set aside.
      EXPECT_FALSE(file_status(config.path + ".corrupt"));
    }
    // The child has ended with its scope, so this open is alone with the lock file and can set it
    // up again.
    auto store = open_store(config);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(count_saved_histories(std::make_shared<StateStore>(*std::move(store))), kServices);
  }
}

// The daemon, which owns the table, puts its count back before each commit and each check of the slots.
TEST(Damage, AReaderTableThatBeginsToLieCrashesNothingAndIsPutBack) {
  const TempDir directory;
  const StoreConfig config{.path = directory.path("state.mdb")};
  StateStore store = open_store(config).value();
  const HoldingChild reader(reader_slot(config.path));
  for (const auto& mend : std::initializer_list<std::function<bool()>>{
           [&store] { return store.commit(every_record()).has_value(); },
           [&store] { return store.check_reader_slots().has_value(); }}) {
    lie_about_readers(config.path + "-lock");
    // Shows that the lie has taken hold, without which the successful read after the mend would
    // prove nothing.
    EXPECT_EQ(store.begin_read().error().code, kReaderTableOverrun);
    EXPECT_TRUE(mend());
    EXPECT_TRUE(store.begin_read());
  }
}

TEST(Damage, NoLostPageKeepsTheDaemonFromRunning) {
  const TempDir directory;
  const std::string sound = sound_store(directory);
  // LMDB's page is the system's, so each replacement covers exactly one of its pages.
  const size_t page_size = ::getpagesize();
  std::string noise(page_size, '\0');
  // The generator has its default seed, so the noise is the same in every run.
  std::ranges::generate(noise, std::minstd_rand());
  const std::pair<const char*, std::string> pages[] = {
      {"zeros", std::string(page_size, '\0')}, {"ones", std::string(page_size, '\xFF')}, {"noise", noise}};

  // Starts at the first page, so LMDB's two meta pages are damaged in their turn as well.
  for (size_t offset = 0; offset < sound.size(); offset += page_size) {
    for (const auto& [name, page] : pages) {
      SCOPED_TRACE(fmt::format("{} in page {}", name, offset / page_size));
      // Works on a fresh copy each time, so no file has more than one damaged page.
      expect_usable(directory, std::string(sound).replace(offset, page_size, page));
    }
  }
}

}  // namespace
}  // namespace glanth
