/*
 * Wraps LMDB's environment, transactions and cursors in owning handles, and turns its return codes
 * into LmdbError. An environment is opened, its file's length is compared with what LMDB records,
 * and then the database is opened; after that each read or write runs in a transaction from
 * `begin`. The environment shares one LockFileGuard with LMDB's callback, which points it at the
 * map of the lock file. Failures of that map are reported apart from LMDB's own.
 */
#include "format/lmdb.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "base/bytes.h"
#include "base/io_error.h"
#include "base/saturating.h"

namespace glanth {
namespace {

MDB_val to_lmdb(std::string_view bytes) {
  // MDB_val has no const form. The calls here that take such a value read its bytes and do not
  // write to them.
  return {bytes.size(), const_cast<char*>(bytes.data())};
}

std::string_view from_lmdb(const MDB_val& bytes) {
  return byte_view(bytes.mv_data, bytes.mv_size);
}

struct Extent {
  uint64_t last_page;
  uint64_t page_size;
  uint64_t map_size;

  // Pages count from zero: a last page of 9 with pages of 4096 bytes makes 40960. A sum too large
  // for 64 bits stays at UINT64_MAX, which `check_store_length` looks for.
  uint64_t used_bytes() const { return saturating_mul(saturating_add(last_page, 1), page_size); }
};

// Both calls fail only for a null argument.
Extent extent_of(MDB_env* environment) {
  MDB_envinfo info{};
  MDB_stat statistics{};
  mdb_env_info(environment, &info);
  mdb_env_stat(environment, &statistics);
  return {.last_page = info.me_last_pgno, .page_size = statistics.ms_psize, .map_size = info.me_mapsize};
}

// LMDB calls this while it opens. The guard is assigned in place, so the pointer in the user
// context stays valid.
void watch_lock_file(MDB_env* environment, void* map, size_t size) {
  auto* const guard = static_cast<LockFileGuard*>(mdb_env_get_userctx(environment));
  *guard = LockFileGuard::watch(mdb_env_get_lockfd(environment), {static_cast<std::byte*>(map), size});
}

std::unexpected<LmdbError> unbacked(int error) {
  return std::unexpected(LmdbError{.code = kLockFileUnbacked, .cause = error});
}

LmdbResult<uint64_t> length_of(int descriptor) {
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(LmdbError{errno});
  return status.st_size;
}

}  // namespace

std::string LmdbError::to_string() const {
  if (code == kReaderTableOverrun) {
    return "the reader table of its lock file claims more readers than it has slots";
  }
  if (code == kReaderMutexHeld) {
    return "the readers' mutex of its lock file has been held for a second, by a process that reads the "
           "store";
  }
  if (code == kReaderTableFull) {
    return "every slot of the reader table of its lock file is taken, by processes that have the store "
           "open or whose bytes of the lock file another process has locked";
  }
  if (code == kOwnByteLocked) {
    return "the byte of its lock file at this process's pid is locked, by a process that reads the store";
  }
  if (code == kLockFileHeld) {
    return "its lock file has been locked for a second, by a process that reads the store";
  }
  if (code == kLockFileUnbacked) {
    return fmt::format("the lock file's table cannot be given its blocks: {}", IoError::os(cause));
  }
  // An errno is positive and LMDB's codes are negative. The codes added in the header are negative
  // as well, and must be answered above because `mdb_strerror` does not know them.
  return code > 0 ? IoError::os(code).to_string() : mdb_strerror(code);
}

LmdbResult<std::optional<LmdbEntry>> LmdbCursor::next() {
  // MDB_SET_RANGE goes to the first key not less than the prefix, but LMDB refuses an empty key
  // there. With the prefix svc/ and the keys meta/site, svc/a and svc/b, the walk starts at svc/a.
  const MDB_cursor_op first_step = prefix_.empty() ? MDB_FIRST : MDB_SET_RANGE;
  const MDB_cursor_op step = std::exchange(started_, true) ? MDB_NEXT : first_step;
  MDB_val key = to_lmdb(prefix_);
  MDB_val value{};
  const int code = mdb_cursor_get(cursor_.get(), &key, &value, step);
  if (code == MDB_NOTFOUND) return std::nullopt;
  TRY(lmdb_status(code));
  // Keys are sorted, so the first one without the prefix ends the walk.
  if (!from_lmdb(key).starts_with(prefix_)) return std::nullopt;
  return LmdbEntry{from_lmdb(key), from_lmdb(value)};
}

LmdbResult<> LmdbCursor::erase() {
  // LMDB leaves the cursor so that the following MDB_NEXT gives the entry after the removed one; a
  // loop of `next` and `erase` skips nothing.
  return lmdb_status(mdb_cursor_del(cursor_.get(), 0));
}

LmdbResult<std::optional<std::string_view>> LmdbTransaction::find(std::string_view key) const {
  MDB_val wanted = to_lmdb(key);
  MDB_val value{};
  const int code = mdb_get(get(), database_, &wanted, &value);
  if (code == MDB_NOTFOUND) return std::nullopt;
  TRY(lmdb_status(code));
  // The view points into the map. In a transaction that writes, it holds only until the next
  // change.
  return from_lmdb(value);
}

LmdbResult<LmdbCursor> LmdbTransaction::scan(std::string_view prefix) const {
  MDB_cursor* cursor = nullptr;
  TRY(lmdb_status(mdb_cursor_open(get(), database_, &cursor)));
  return LmdbCursor(cursor, prefix);
}

LmdbResult<> LmdbTransaction::put(std::string_view key, std::string_view value) {
  MDB_val stored_key = to_lmdb(key);
  MDB_val stored_value = to_lmdb(value);
  return lmdb_status(mdb_put(get(), database_, &stored_key, &stored_value, 0));
}

LmdbResult<> LmdbTransaction::erase(std::string_view key) {
  MDB_val unwanted = to_lmdb(key);
  const int code = mdb_del(get(), database_, &unwanted, nullptr);
  return lmdb_status(code == MDB_NOTFOUND ? MDB_SUCCESS : code);
}

LmdbResult<> LmdbTransaction::commit() && {
  // LMDB frees the transaction even when the commit fails, so the handle must let go of it first,
  // or its destructor would abort freed memory.
  return lmdb_status(mdb_txn_commit(transaction_.release()));
}

LmdbResult<LmdbEnvironment> LmdbEnvironment::open(const std::string& path, const Settings& settings) {
  // LMDB takes a C string, which would end at a NUL inside the path and name another file.
  if (!refuse_nul(path)) return std::unexpected(LmdbError{EINVAL});
  MDB_env* created = nullptr;
  TRY(lmdb_status(mdb_env_create(&created)));
  // Takes ownership at once, so that each early return below closes the environment.
  LmdbEnvironment environment(created);
  if (settings.map_size) TRY(lmdb_status(mdb_env_set_mapsize(created, *settings.map_size)));
  // LMDB accepts the number of readers only before the environment is opened.
  if (settings.reader_slots) TRY(lmdb_status(mdb_env_set_maxreaders(created, *settings.reader_slots)));
  // Must precede `mdb_env_open`, during which the callback fetches this pointer. The guard lives
  // on the heap, so the pointer outlasts a move of the environment.
  mdb_env_set_userctx(created, environment.lock_file_.get());
  mdb_env_set_lockmap_func(created, watch_lock_file);
  // MDB_NOTLS ties a reader slot to its transaction and not to the thread, so a thread may hold
  // several readers.
  const unsigned flags = settings.flags | MDB_NOSUBDIR | MDB_NOTLS;
  const int opened = mdb_env_open(created, path.c_str(), flags, settings.creation_mode);
  // What LMDB read in a page that the file system would not give it is nothing.
  if (const auto unshared = environment.lock_file_->unshared(); unshared && opened != MDB_SUCCESS) {
    return unbacked(*unshared);
  }
  // The patched LMDB waits that long for a shared lock of the lock file.
  if (opened == ETIMEDOUT) return std::unexpected(LmdbError{kLockFileHeld});
  TRY(lmdb_status(opened));
  // LMDB sets this on its other descriptors only.
  ::fcntl(environment.data_descriptor(), F_SETFD, FD_CLOEXEC);
  // No other thread can have the environment yet, as mending requires.
  TRY(environment.mend_lock_file());
  return environment;
}

LmdbResult<> LmdbEnvironment::open_database() {
  // The first length that `is_cut_short` measures against.
  TRY_ASSIGN(known_length_, length_of(data_descriptor()));
  TRY_ASSIGN(LmdbTransaction transaction, begin_read());
  TRY(lmdb_status(mdb_dbi_open(transaction.get(), nullptr, 0, &database_)));
  // Committed although it only reads, since LMDB closes a handle opened in a transaction that
  // aborts.
  return std::move(transaction).commit();
}

int LmdbEnvironment::data_descriptor() const {
  int descriptor = -1;
  mdb_env_get_fd(get(), &descriptor);
  return descriptor;
}

StoreSizes LmdbEnvironment::sizes() const {
  const Extent extent = extent_of(get());
  return {.used_bytes = extent.used_bytes(), .map_size = extent.map_size};
}

// LMDB never shortens a file. Its count of pages is no measure: that may run ahead of what it has written.
bool LmdbEnvironment::is_cut_short() const {
  const std::atomic_ref known(known_length_);
  // Loaded before the file is measured. The other way round, another thread could store a newer,
  // greater length in between, and a file that had merely grown would look cut short.
  const uint64_t before = known.load();
  // If the length cannot be read, the old one stands in and the answer is no. From a known 8192, a
  // length of 12288 raises the mark, and 8192 after that counts as cut short.
  const uint64_t length = length_of(data_descriptor()).value_or(before);
  if (length > before) known.store(length);
  return length < before;
}

uint64_t LmdbEnvironment::last_commit() const {
  MDB_envinfo info{};
  mdb_env_info(get(), &info);
  return info.me_last_txnid;
}

// One that lies in the moment after this is not caught.
LmdbResult<> LmdbEnvironment::check_reader_table() const {
  MDB_envinfo info{};
  mdb_env_info(get(), &info);
  // Equal numbers pass: that table is full but not overrun, and `begin` deals with it.
  if (info.me_numreaders > info.me_maxreaders) return std::unexpected(LmdbError{kReaderTableOverrun});
  return {};
}

LmdbResult<> LmdbEnvironment::check_lock_file_shared() const {
  if (const auto unshared = lock_file_->unshared()) return unbacked(*unshared);
  return {};
}

LmdbResult<> LmdbEnvironment::mend_lock_file() const {
  if (const auto mended = lock_file_->mend(); !mended) return unbacked(mended.error());
  return {};
}

LmdbResult<> LmdbEnvironment::trim_lock_file() const {
  if (const auto trimmed = lock_file_->trim(); !trimmed) return std::unexpected(LmdbError{trimmed.error()});
  return {};
}

// A table that is full of the slots of processes that have ended is freed by whoever finds it so, as the
// daemon looks only once a minute. LMDB's own text of a locked pid byte would name no cause.
LmdbResult<LmdbTransaction> LmdbEnvironment::begin(unsigned flags) const {
  TRY(check_reader_table());
  MDB_txn* transaction = nullptr;
  int code = mdb_txn_begin(get(), nullptr, flags, &transaction);
  int freed = 0;
  // Tries again once, and only if slots were freed. If the check itself fails, the code stays
  // MDB_READERS_FULL and is reported as a full table.
  if (code == MDB_READERS_FULL && mdb_reader_check(get(), &freed) == MDB_SUCCESS && freed > 0) {
    code = mdb_txn_begin(get(), nullptr, flags, &transaction);
  }
  if (code == MDB_READERS_FULL) return std::unexpected(LmdbError{kReaderTableFull});
  if (code == EAGAIN) return std::unexpected(LmdbError{kOwnByteLocked});
  TRY(lmdb_status(code));
  return LmdbTransaction(transaction, database_);
}

LmdbResult<std::optional<std::string>> check_store_length(const LmdbEnvironment& environment) {
  // Read before the length, so that a file which a writer lengthens in between looks longer and
  // not shorter.
  const Extent extent = extent_of(environment.get());
  TRY_ASSIGN(const uint64_t length, length_of(environment.data_descriptor()));

  // The product overflowed, so the page and its size are reported in place of a meaningless sum.
  if (extent.used_bytes() == UINT64_MAX) {
    return fmt::format("truncated: {} bytes, LMDB records page {} of {} bytes", length, extent.last_page,
                       extent.page_size);
  }
  // Ten pages of 4096 bytes need 40960: a file of 36864 is reported, and one of 40960 or more is
  // not. A truncated file is a value here; an error means that the length could not be read.
  if (length < extent.used_bytes()) {
    return fmt::format("truncated: {} bytes, LMDB records {} bytes", length, extent.used_bytes());
  }
  return std::nullopt;
}

}  // namespace glanth
