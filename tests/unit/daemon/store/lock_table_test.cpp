#include "daemon/store/lock_table.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/fd.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using Layout = LockTableLayout;
using ::testing::ElementsAre;

constexpr unsigned kSlots = 4;
constexpr pid_t kOwnPid = 4242;
constexpr uint32_t kWaiters = 0x80000000;

bool nobody(pid_t /*thread*/) {
  return false;
}

// Whose id no other thread takes for a long while, as ids go round.
pid_t ended_thread() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

size_t pid_of_slot(size_t slot) {
  return Layout::kFirstSlot + slot * Layout::kSlotSize + Layout::kSlotPid;
}

// A table of four slots: the first and the last in the daemon's name, the second another process's.
std::vector<std::byte> table(uint32_t count, uint32_t writer_word) {
  std::vector<std::byte> bytes(Layout::length(kSlots), std::byte{0x5a});
  const auto put = [&bytes](size_t offset, uint32_t number) {
    std::memcpy(bytes.data() + offset, &number, sizeof(number));
  };
  put(Layout::kReaderCount, count);
  put(Layout::kWriterMutexWord, writer_word);
  for (const auto [slot, pid] : {std::pair{0, kOwnPid}, {1, 77}, {2, 0}, {3, kOwnPid}}) {
    put(pid_of_slot(slot), static_cast<uint32_t>(pid));
  }
  return bytes;
}

TEST(LockTable, FindsWhatOnlyAReaderThatLiesCouldHaveWritten) {
  const LockTableFaults lies = find_lock_table_faults(table(5'000, kWaiters | 1234), kSlots, kOwnPid, nobody);
  EXPECT_EQ(lies.reader_count, 5'000U);
  EXPECT_EQ(lies.writer_thread, 1234);
  EXPECT_THAT(lies.own_slots, ElementsAre(pid_of_slot(0), pid_of_slot(3)));

  // LMDB reads no slot past the count, waiters alone name no holder, and a thread that may hold it, does.
  const auto only_1234 = [](pid_t thread) { return thread == 1234; };
  const LockTableFaults sound = find_lock_table_faults(table(kSlots, 1234), kSlots, 99, only_1234);
  EXPECT_FALSE(sound.any());
  const LockTableFaults counted = find_lock_table_faults(table(1, kWaiters), kSlots, kOwnPid, nobody);
  EXPECT_FALSE(counted.reader_count || counted.writer_thread);
  EXPECT_THAT(counted.own_slots, ElementsAre(pid_of_slot(0)));
}

// The readers' mutex as the C library leaves it, and as a reader that lies writes it.
TEST(LockTable, FindsAReadersMutexInTheNameOfAThreadThatCannotHoldIt) {
  constexpr uint32_t kOwnerDied = 0x40000000;
  std::vector<std::byte> lies = table(kSlots, 0);
  const auto readers_word = [&lies](uint32_t word) {
    std::memcpy(lies.data() + Layout::kReaderMutexWord, &word, sizeof(word));
    return std::span<const std::byte>(lies);
  };
  const auto only_1234 = [](pid_t thread) { return thread == 1234; };
  EXPECT_EQ(find_lock_table_faults(readers_word(kWaiters | 4321), kSlots, 99, only_1234).readers_thread,
            4321);
  EXPECT_FALSE(find_lock_table_faults(readers_word(kWaiters | 1234), kSlots, 99, only_1234).any());
  EXPECT_FALSE(find_lock_table_faults(readers_word(kWaiters), kSlots, 99, nobody).any());
  EXPECT_FALSE(find_lock_table_faults(readers_word(kOwnerDied | 4321), kSlots, 99, nobody).any());
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(LockTable, WritesBackOnlyWhatIsFalse) {
  const TempDir directory;
  std::vector<std::byte> lying = table(5'000, ended_thread());
  const pid_t reader = ended_thread();
  std::memcpy(lying.data() + Layout::kReaderMutexWord, &reader, sizeof(reader));
  const std::string path =
      directory.write("lock", std::string(reinterpret_cast<const char*>(lying.data()), lying.size()));
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));

  const LockTableFaults found = mend_lock_table(file.get(), {}, kSlots, kOwnPid);
  EXPECT_TRUE(found.any());
  EXPECT_EQ(found.readers_thread, reader);
  std::vector<std::byte> expected = table(kSlots, 0);
  std::memset(expected.data() + Layout::kReaderMutexWord, 0, sizeof(uint32_t));
  for (const size_t slot : {0, 3}) std::memset(expected.data() + pid_of_slot(slot), 0, sizeof(uint32_t));
  const std::string mended = read_file(path);
  EXPECT_EQ(mended, std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
  EXPECT_FALSE(mend_lock_table(file.get(), {}, kSlots, kOwnPid).any());
}

TEST(LockTable, LeavesAFileCutShortOfItsTableAsItIs) {
  const TempDir directory;
  const std::vector<std::byte> lying = table(5'000, 1234);
  const std::string cut(reinterpret_cast<const char*>(lying.data()), lying.size() - 1);
  const std::string path = directory.write("lock", cut);
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));

  EXPECT_FALSE(mend_lock_table(file.get(), {}, kSlots, kOwnPid).any());
  EXPECT_EQ(read_file(path), cut);
}

TEST(LockTable, FreesTheWriterMutexOnlyInTheNameOfTheEndedHolderSeen) {
  const TempDir directory;
  const pid_t ended = ended_thread();
  const std::vector<std::byte> held = table(kSlots, kWaiters | ended);
  const std::string path =
      directory.write("lock", std::string(reinterpret_cast<const char*>(held.data()), held.size()));
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));

  EXPECT_FALSE(free_writer_mutex(file.get(), {}, ended + 1));
  EXPECT_TRUE(free_writer_mutex(file.get(), {}, ended));
  const std::string freed = read_file(path);
  EXPECT_FALSE(
      find_lock_table_faults(std::as_bytes(std::span(freed)), kSlots, kOwnPid, nobody).writer_thread);

  // One of this process's own threads holds it only as it commits, and a commit that waits for it is not.
  const auto own = static_cast<pid_t>(::gettid());
  const std::vector<std::byte> own_name = table(kSlots, kWaiters | own);
  ASSERT_EQ(::pwrite(file.get(), own_name.data(), own_name.size(), 0), own_name.size());
  EXPECT_TRUE(is_own_thread(own));
  EXPECT_FALSE(is_own_thread(ended));
  EXPECT_TRUE(free_writer_mutex(file.get(), {}, own));

  // One that lives is another process's, which a stall names to a person.
  const std::vector<std::byte> living = table(kSlots, 1);
  ASSERT_EQ(::pwrite(file.get(), living.data(), living.size(), 0), living.size());
  EXPECT_FALSE(free_writer_mutex(file.get(), {}, 1));
  EXPECT_FALSE(mend_lock_table(file.get(), {}, kSlots, kOwnPid).writer_thread);
}

// The holder seen in the mutex has ended and its id has been given to a process that began since.
TEST(LockTable, FreesTheWriterMutexInTheNameOfAnIdGivenAgain) {
  const TempDir directory;
  const uint64_t named_since = ticks_since_boot();
  // A tick later at least, as the system tells when a thread began.
  while (ticks_since_boot() <= named_since + 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::vector<std::byte> named = table(kSlots, later);
  const std::string path =
      directory.write("lock", std::string(reinterpret_cast<const char*>(named.data()), named.size()));
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));

  EXPECT_FALSE(free_writer_mutex(file.get(), {}, later, ticks_since_boot()));
  EXPECT_TRUE(free_writer_mutex(file.get(), {}, later, named_since));
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
}

}  // namespace
}  // namespace glanth
