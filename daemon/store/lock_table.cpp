#include "daemon/store/lock_table.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"

namespace glanth {
namespace {

using Layout = LockTableLayout;

uint32_t number_at(std::span<const std::byte> table, size_t offset) {
  uint32_t number = 0;
  std::memcpy(&number, table.data() + offset, sizeof(number));
  return number;
}

// Only whole writes: one that the file took in part would leave a word that nobody wrote.
bool write_number(int descriptor, size_t offset, uint32_t number) {
  ssize_t written = 0;
  do {
    written = ::pwrite(descriptor, &number, sizeof(number), static_cast<off_t>(offset));
  } while (written < 0 && errno == EINTR);
  return written == sizeof(number);
}

// Each waiter looks at the word again once woken, and one that finds it free takes it.
void wake_waiters(LockFileMap map, size_t offset) {
  if (map.size() < offset + sizeof(uint32_t)) return;
  ::syscall(SYS_futex, map.data() + offset, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool free_mutex(int descriptor, LockFileMap map, size_t offset) {
  if (!write_number(descriptor, offset, 0)) return false;
  wake_waiters(map, offset);
  return true;
}

pid_t thread_of(uint32_t word) {
  return static_cast<pid_t>(word & FUTEX_TID_MASK);
}

bool read_whole(int descriptor, std::span<std::byte> table) {
  ssize_t read = 0;
  do {
    read = ::pread(descriptor, table.data(), table.size(), 0);
  } while (read < 0 && errno == EINTR);
  return read >= 0 && static_cast<size_t>(read) == table.size();
}

}  // namespace

LockTableFaults find_lock_table_faults(std::span<const std::byte> table, unsigned slots, pid_t own_pid,
                                       const std::function<bool(pid_t)>& held_by) {
  LockTableFaults faults;
  if (table.size() < Layout::length(slots)) return faults;
  const uint32_t count = number_at(table, Layout::kReaderCount);
  if (count > slots) faults.reader_count = count;
  const uint32_t readers_word = number_at(table, Layout::kReaderMutexWord);
  const pid_t reader = thread_of(readers_word);
  const bool left_by_the_dead = (readers_word & FUTEX_OWNER_DIED) != 0;
  if (reader != 0 && !left_by_the_dead && !held_by(reader)) faults.readers_thread = reader;
  const pid_t holder = thread_of(number_at(table, Layout::kWriterMutexWord));
  if (holder != 0 && !held_by(holder)) faults.writer_thread = holder;
  // LMDB looks at no slot past the count, so neither does this.
  for (size_t slot = 0; slot < std::min(count, slots); ++slot) {
    const size_t pid = Layout::kFirstSlot + slot * Layout::kSlotSize + Layout::kSlotPid;
    if (static_cast<pid_t>(number_at(table, pid)) == own_pid) faults.own_slots.push_back(pid);
  }
  return faults;
}

bool is_own_thread(pid_t thread) {
  return ::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0;
}

// A reader that takes a slot writes it only while it is free, and the count only while it is within the
// table, so nothing that a reader writes as LMDB does is written over here.
bool lives_in_another_process(pid_t thread) {
  if (is_own_thread(thread)) return false;
  return ::kill(thread, 0) == 0 || errno == EPERM;
}

LockTableFaults mend_lock_table(int descriptor, LockFileMap map, unsigned slots, pid_t own_pid) {
  std::vector<std::byte> table(Layout::length(slots));
  if (!read_whole(descriptor, table)) return {};
  LockTableFaults faults = find_lock_table_faults(table, slots, own_pid, lives_in_another_process);
  if (faults.reader_count && !write_number(descriptor, Layout::kReaderCount, slots)) {
    faults.reader_count.reset();
  }
  if (faults.readers_thread && !free_mutex(descriptor, map, Layout::kReaderMutexWord)) {
    faults.readers_thread.reset();
  }
  if (faults.writer_thread && !free_mutex(descriptor, map, Layout::kWriterMutexWord)) {
    faults.writer_thread.reset();
  }
  std::erase_if(faults.own_slots, [descriptor](size_t pid) { return !write_number(descriptor, pid, 0); });
  return faults;
}

uint64_t ticks_since_boot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hertz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<uint64_t>(now.tv_sec) * hertz +
         static_cast<uint64_t>(now.tv_nsec) * hertz / 1'000'000'000;
}

namespace {

// A thread's stat is short, but its name may hold any character.
constexpr size_t kMostStatSize = 4096;

// When the thread began, in ticks since boot: the 22nd field of its stat, counted from the 3rd, which
// follows its name in parentheses.
std::optional<uint64_t> thread_began(pid_t thread) {
  const auto stat = open_capped("/proc/" + std::to_string(thread) + "/stat", kMostStatSize);
  if (!stat) return std::nullopt;
  const size_t name_end = stat->rfind(") ");
  if (name_end == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = split(std::string_view(*stat).substr(name_end + 2), ' ');
  constexpr size_t kBegan = 22 - 3;
  if (fields.size() <= kBegan) return std::nullopt;
  return parse_integer<uint64_t>(fields[kBegan]);
}

}  // namespace

bool free_writer_mutex(int descriptor, LockFileMap map, pid_t holder, uint64_t named_since) {
  std::array<std::byte, sizeof(uint32_t)> word{};
  ssize_t read = 0;
  do {
    read = ::pread(descriptor, word.data(), word.size(), Layout::kWriterMutexWord);
  } while (read < 0 && errno == EINTR);
  if (read != sizeof(uint32_t) || thread_of(number_at(word, 0)) != holder) return false;
  const bool named_another = thread_began(holder).value_or(0) > named_since;
  if (!named_another && lives_in_another_process(holder)) return false;
  return free_mutex(descriptor, map, Layout::kWriterMutexWord);
}

}  // namespace glanth
