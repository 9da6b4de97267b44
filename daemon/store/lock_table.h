// What the daemon, as the owner of LMDB's lock file and the store's only writer, puts back in the file's
// table when a process that reads the store has written what the daemon can tell is false.
//
// Any such process may write the whole file, and each of these, written once, lasts until it is put back:
// - a reader count past the table, which refuses every new reader: put back to the table's length;
// - slots in the daemon's own name, which LMDB takes for the daemon's own readers and never frees, and which
//   keep every freed page from use: freed;
// - a readers' mutex in the name of a thread that cannot hold it, which keeps every new reader out, and
//   leaves one that waits with the C library's own lock waiting for good: freed, and its waiters woken;
// - a writer mutex in the name of a thread that cannot hold it, which keeps the commits waiting: freed, and
//   its waiters woken.
// A thread cannot hold a mutex while it is mended when the thread has ended, or when it is the daemon's own:
// the daemon takes the readers' mutex only as it opens the store and reads the saved histories at start and
// as it checks the reader slots, and the writer mutex only as it commits, none of which runs meanwhile. A
// thread of another process that lives may hold either, as a reader does between taking and giving back the
// readers' mutex, and is left alone.
//
// The daemon reads and writes the file through LMDB's descriptor, never through a map: a file that has been
// cut short then gives a short read rather than a SIGBUS, and no other descriptor of it is closed, which
// would drop LMDB's locks on it. Only the wake goes through LMDB's map of the file, as a futex in a shared
// map of a file is the same for every process that maps it; a page that the file has lost fails the wake
// with EFAULT, and raises no signal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace glanth {

// Where LMDB 0.9 keeps them on a 64-bit system, with the mutexes of the C library.
struct LockTableLayout {
  static constexpr size_t kReaderMutexWord = 8;
  static constexpr size_t kReaderCount = 56;
  static constexpr size_t kWriterMutexWord = 64;
  static constexpr size_t kFirstSlot = 128;
  static constexpr size_t kSlotSize = 64;
  static constexpr size_t kSlotPid = 8;

  static constexpr size_t length(unsigned slots) { return kFirstSlot + size_t{slots} * kSlotSize; }
};

// What is false in a table, and what to write in its place.
struct LockTableFaults {
  std::optional<uint32_t> reader_count;  // The count that the table claimed, past its slots.
  std::optional<pid_t> readers_thread;   // The thread that the readers' mutex names, which cannot hold it.
  std::optional<pid_t> writer_thread;    // The thread that the writer mutex names, which cannot hold it.
  std::vector<size_t> own_slots;         // The daemon's name, in slots that are none of its readers'.

  bool any() const { return reader_count || readers_thread || writer_thread || !own_slots.empty(); }
};

// For a table read whole from the file, while the daemon holds neither a read transaction nor either mutex:
// then every slot in its name is false, and so is a mutex in the name of a thread for which `held_by` is
// false. A readers' mutex that the C library marks as left by a dead owner keeps nobody out, as the next
// reader takes it.
LockTableFaults find_lock_table_faults(std::span<const std::byte> table, unsigned slots, pid_t own_pid,
                                       const std::function<bool(pid_t)>& held_by);

// Whether the thread is one of this process's own, alive.
bool is_own_thread(pid_t thread);

// Whether the thread lives and is another process's: one that may hold either mutex, if only by taking it as
// LMDB would.
bool lives_in_another_process(pid_t thread);

// LMDB's map of the lock file, through which the waiters for a mutex that is freed are woken. Empty where
// the process does not know it, and then nobody is woken.
using LockFileMap = std::span<const std::byte>;

// Reads the table through `descriptor` and writes back what is false. A table that the file holds only in
// part is left alone: giving the file its length back is the fault handler's.
LockTableFaults mend_lock_table(int descriptor, LockFileMap map, unsigned slots, pid_t own_pid);

// Clock ticks since the system started, in which it tells when each thread began.
uint64_t ticks_since_boot();

// Frees the writer mutex if it still names `holder`, which has ended or is one of the daemon's own threads,
// as the daemon can while the thread that commits waits for it, which must not be `holder`. A thread of that
// id that began after `named_since` (in ticks since boot), when the mutex was first seen in its name, is
// another: the system gives an id again once its thread has ended, and on a busy one within seconds.
bool free_writer_mutex(int descriptor, LockFileMap map, pid_t holder,
                       uint64_t named_since = std::numeric_limits<uint64_t>::max());

}  // namespace glanth
