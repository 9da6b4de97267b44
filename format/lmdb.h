// Owning handles for LMDB. The state store is one file, of which only the unnamed database is used.
#pragma once

#include <lmdb.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/c_handle.h"
#include "base/printable.h"
#include "base/result.h"
#include "format/lock_file_guard.h"

namespace glanth {

// Not LMDB's own: a lock file whose reader table claims more readers than it has slots. LMDB would look at
// each of them, beyond the end of its map.
inline constexpr int kReaderTableOverrun = -30700;

// Not LMDB's own either: the readers' mutex of the lock file, which a new reader and the check of the slots
// take, has been held for a second, as any process that reads the store can do for as long as it likes.
inline constexpr int kReaderMutexHeld = -30701;

// Nor this: opening, a process takes a shared lock of the lock file's first byte, and one that reads the
// store has held that byte for a second, as a process can while no other has the store open.
inline constexpr int kLockFileHeld = -30702;

// LMDB's MDB_READERS_FULL, once the slots of processes that have ended are freed: each slot left is either a
// live reader's, or one whose process a reader makes look alive, by locking its byte of the lock file.
inline constexpr int kReaderTableFull = -30703;

// EAGAIN, as a process's first reader gets it where another process has locked the byte of the lock file that
// LMDB locks in its name: the byte at its pid, which marks a live reader.
inline constexpr int kOwnByteLocked = -30704;

// Nor this: a page of the lock file's table that the file system would not give room, as on a full disk, so
// that this process's map of it has been its own since. `cause` is the file system's error.
inline constexpr int kLockFileUnbacked = -30705;

struct LmdbError {
  int code;  // One of LMDB's own, those above, or an errno.
  int cause = 0;

  // LMDB's text, or the usual one of an OS error.
  std::string to_string() const;
};

template <typename T = void>
using LmdbResult = Result<T, LmdbError>;

// The size of the reader table that the daemon and the client library ask for.
inline constexpr unsigned kReaderSlots = 1024;

struct StoreSizes {
  uint64_t used_bytes;
  uint64_t map_size;
};

// Key and value point into the map, and last as long as their transaction.
struct LmdbEntry {
  std::string_view key;
  std::string_view value;
};

// Walks the keys that begin with a prefix, in byte order. Must not outlive its transaction.
class LmdbCursor {
 public:
  // Nothing after the last.
  LmdbResult<std::optional<LmdbEntry>> next();

  // Removes the entry that `next` gave last.
  LmdbResult<> erase();

 private:
  friend class LmdbTransaction;
  LmdbCursor(MDB_cursor* cursor, std::string_view prefix) : cursor_(cursor), prefix_(prefix) {}

  CHandle<MDB_cursor, mdb_cursor_close> cursor_;
  std::string prefix_;
  bool started_ = false;
};

// Aborted unless it is committed. One that writes stays on the thread that began it.
class LmdbTransaction {
 public:
  MDB_txn* get() const { return transaction_.get(); }

  LmdbResult<std::optional<std::string_view>> find(std::string_view key) const;
  LmdbResult<LmdbCursor> scan(std::string_view prefix) const;

  LmdbResult<> put(std::string_view key, std::string_view value);

  // A key that does not exist is no failure.
  LmdbResult<> erase(std::string_view key);

  LmdbResult<> commit() &&;

 private:
  friend class LmdbEnvironment;
  LmdbTransaction(MDB_txn* transaction, MDB_dbi database) : transaction_(transaction), database_(database) {}

  CHandle<MDB_txn, mdb_txn_abort> transaction_;
  MDB_dbi database_;
};

// A process must not have one file open twice: closing either would drop the other's locks.
class LmdbEnvironment {
 public:
  struct Settings {
    unsigned flags = 0;  // Besides MDB_NOSUBDIR and MDB_NOTLS.
    std::optional<uint64_t> map_size;
    std::optional<unsigned> reader_slots;
    mdb_mode_t creation_mode = 0600;
  };

  // Reads only the file's header. `check_store_length` and then `open_database` must follow.
  static LmdbResult<LmdbEnvironment> open(const std::string& path, const Settings& settings);

  LmdbResult<> open_database();

  MDB_env* get() const { return environment_.get(); }
  int data_descriptor() const;
  StoreSizes sizes() const;

  // Whether the file is shorter than it was seen to be, so that its map must not be read. For any thread.
  bool is_cut_short() const;

  // The id of the newest commit, read from the map without a lock or a reader slot.
  uint64_t last_commit() const;

  // Any process that reads the store may write its lock file. Each transaction looks at the table first.
  LmdbResult<> check_reader_table() const;

  // LMDB's map of the lock file, as long as its table, or nothing where it is not watched. For any thread.
  std::span<const std::byte> lock_file_map() const { return lock_file_->map(); }

  // Whether the map of the lock file has been this process's own since a fault that could not be mended, so
  // that nothing read since may be trusted. For any thread.
  LmdbResult<> check_lock_file_shared() const;

  // Gives the lock file its table's length and blocks, and shares its map again. No other thread may use
  // the environment meanwhile.
  LmdbResult<> mend_lock_file() const;

  // Cuts away what another process has written past the table. For the store's writer.
  LmdbResult<> trim_lock_file() const;

  LmdbResult<LmdbTransaction> begin_read() const { return begin(MDB_RDONLY); }
  LmdbResult<LmdbTransaction> begin_write() const { return begin(0); }

 private:
  explicit LmdbEnvironment(MDB_env* environment) : environment_(environment) {}

  LmdbResult<LmdbTransaction> begin(unsigned flags) const;

  // Declared before the environment, so that it watches until the map is gone. LMDB closes the descriptor
  // just before, and only a SIGBUS in that moment could find its number taken by another file. LMDB tells it
  // where the map is as it opens, before the first access to it, and so it has an address of its own.
  std::unique_ptr<LockFileGuard> lock_file_ = std::make_unique<LockFileGuard>();
  CHandle<MDB_env, mdb_env_close> environment_;
  MDB_dbi database_ = 0;
  mutable uint64_t known_length_ = 0;
};

// For the code that a call of LMDB returned. The patched LMDB gives up waiting for the readers' mutex with
// ETIMEDOUT, and nothing else of it times out but the opening, which says so itself.
inline LmdbResult<> lmdb_status(int code) {
  if (code == ETIMEDOUT) return std::unexpected(LmdbError{kReaderMutexHeld});
  if (code != MDB_SUCCESS) return std::unexpected(LmdbError{code});
  return {};
}

// Says how the file is too short for the pages that LMDB records, if it is. Reading such a page is a SIGBUS.
LmdbResult<std::optional<std::string>> check_store_length(const LmdbEnvironment& environment);

}  // namespace glanth
