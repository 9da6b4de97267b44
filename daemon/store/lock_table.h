// What the daemon, as the owner of LMDB's lock file and the store's only writer, puts back in the file's
// table when a process that reads the store has written what the daemon can tell is false.
//
// Any such process may write the whole file. A reader count past the table refuses every new reader; slots in
// the daemon's own name are never freed, since LMDB takes them for the daemon's own readers, and keep every
// freed page from use; a writer mutex in another thread's name keeps the commits waiting for good. The
// daemon reads and writes the file through LMDB's descriptor, never through a map: a file that has been cut
// short then gives a short read rather than a SIGBUS, and no other descriptor of it is closed, which would
// drop LMDB's locks on it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace glanth {

// Where LMDB 0.9 keeps them on a 64-bit system, with the mutexes of the C library.
struct LockTableLayout {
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
  std::optional<pid_t> writer_thread;    // The thread that the writer mutex names, which cannot hold it.
  std::vector<size_t> own_slots;         // The daemon's name, in slots that are none of its readers'.

  bool any() const { return reader_count || writer_thread || !own_slots.empty(); }
};

// For a table read whole from the file, while the daemon holds neither a read transaction nor the writer
// mutex: then every slot in its name is false, and so is a writer mutex in the name of a thread for which
// `held_by` is false.
LockTableFaults find_lock_table_faults(std::span<const std::byte> table, unsigned slots, pid_t own_pid,
                                       const std::function<bool(pid_t)>& held_by);

// Whether the thread lives and is another process's: one that may hold the writer mutex, if only by taking it
// as a writer would. The daemon's own threads hold it only while one of them commits.
bool lives_in_another_process(pid_t thread);

// Reads the table through `descriptor` and writes back what is false. A table that the file holds only in
// part is left alone: giving the file its length back is the fault handler's.
LockTableFaults mend_lock_table(int descriptor, unsigned slots, pid_t own_pid);

// Frees the writer mutex if it still names `holder`, which has ended, as the daemon can while one of its own
// threads waits for it.
bool free_writer_mutex(int descriptor, pid_t holder);

}  // namespace glanth
