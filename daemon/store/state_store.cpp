#include "daemon/store/state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "daemon/store/damage.h"
#include "daemon/store/lock_table.h"
#include "daemon/store/log.h"
#include "daemon/store/store_owner.h"
#include "format/keys.h"
#include "format/lock_file_guard.h"

namespace glanth {
namespace {

constexpr mode_t kPrivateMode = 0600;

// A cache line for each reader, after two for the mutexes.
constexpr off_t kLmdbLockFileSize = off_t{kReaderSlots + 2} * 64;

std::string lmdb_lock_path(const StoreConfig& config) {
  return config.path + "-lock";
}

std::unexpected<std::string> fail_on_file(std::string_view path) {
  return fail("{}: {}", path, IoError::from_errno());
}

// The writer lock is the first file that opening makes, so a store path in a directory that is missing fails
// here, and the lock file's name alone would hide the cause. A daemon run as the wrong user fails here too.
std::unexpected<std::string> fail_to_make_writer_lock(const std::string& store_path) {
  const IoError error = IoError::from_errno();
  const std::string path = store_path + ".writer";
  const std::string directory = std::filesystem::path(path).parent_path();
  struct stat status{};
  if (error.is(ENOENT) && !directory.empty() && ::stat(directory.c_str(), &status) != 0 && errno == ENOENT) {
    return fail("{}: {}; the store's directory {} does not exist", path, error, directory);
  }
  if (const std::optional<std::string> hint =
          error.is(EACCES) ? refused_store_hint(store_path) : std::nullopt) {
    return fail("{}: {}; {}", path, error, *hint);
  }
  return fail("{}: {}", path, error);
}

Result<Fd> take_writer_lock(const std::string& store_path) {
  const std::string path = store_path + ".writer";
  if (const auto usable = refuse_nul(path); !usable) return fail("{}: {}", path, usable.error());
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateMode));
  if (!file) return fail_to_make_writer_lock(store_path);
  if (::fchmod(file.get(), kPrivateMode) != 0) {
    kStoreLog.warn("cannot set mode 0600 on {}: {}", path, IoError::from_errno());
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
  if (errno != EWOULDBLOCK) return fail_on_file(path);
  return fail("store is already in use by another glanth daemon: lock file {} is held", path);
}

// LMDB's magic number and format, which a reader lost by cutting the file short of them, or by punching out
// its first page; a file that holds zeros there was written so, and is refused as damaged. A new file has
// none either, and LMDB writes the table over whatever it holds.
bool has_lost_its_header(int descriptor, const struct stat& status) {
  constexpr off_t kIdentityBytes = 8;
  if (status.st_size < kIdentityBytes) return true;
  const off_t first_data = ::lseek(descriptor, 0, SEEK_DATA);
  return first_data > 0 || (first_data < 0 && errno == ENXIO);
}

// LMDB maps its lock file without giving it room on the disk, and a page of the map that the disk has no
// room for is a SIGBUS. The table gets its blocks before LMDB opens it; whatever a reader wrote past the
// table, as a sparse file of a gigabyte or one that fills the disk, is never mapped and is cut away, which
// gives its room back. Any other failure is LMDB's to report.
LmdbResult<> allocate_lmdb_lock_file(const StoreConfig& config) {
  const Fd file(::open(lmdb_lock_path(config).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateMode));
  struct stat status{};
  if (!file || ::fstat(file.get(), &status) != 0) return {};
  const bool header_lost = has_lost_its_header(file.get(), status);
  if (status.st_size != kLmdbLockFileSize && ::ftruncate(file.get(), kLmdbLockFileSize) != 0) return {};
  if (status.st_size != kLmdbLockFileSize || status.st_blocks * S_BLKSIZE < kLmdbLockFileSize) {
    const int code = ::posix_fallocate(file.get(), 0, kLmdbLockFileSize);
    if (code == ENOSPC || code == EDQUOT || code == EIO) {
      return std::unexpected(LmdbError{.code = kLockFileUnbacked, .cause = code});
    }
  }
  // LMDB makes the table anew when no other process has the file open, and else refuses one without them.
  if (header_lost) std::ignore = write_lock_file_header(file.get());
  return {};
}

Result<LmdbEnvironment, OpenFailure> open_store_env(const StoreConfig& config) {
  TRY(allocate_lmdb_lock_file(config));
  return open_undamaged(config.path, {.flags = config.sync ? 0U : MDB_NOSYNC,
                                      .map_size = config.map_size,
                                      .reader_slots = kReaderSlots,
                                      .creation_mode = kPrivateMode});
}

Result<> move_aside(const StoreConfig& config, const Damage& damage) {
  const std::string copy = config.path + ".corrupt";
  const std::string lock = lmdb_lock_path(config);
  if (::rename(config.path.c_str(), copy.c_str()) != 0) return fail_on_file(config.path);
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT) return fail_on_file(config.path);
  kStoreLog.warn("state store {} is damaged ({}); moved it to {} and starting with an empty store",
                 config.path, damage.finding, copy);
  return {};
}

Result<LmdbEnvironment> open_or_begin_anew(const StoreConfig& config) {
  auto opened = open_store_env(config);
  if (!opened && std::holds_alternative<Damage>(opened.error())) {
    TRY(move_aside(config, std::get<Damage>(opened.error())));
    opened = open_store_env(config);
  }
  if (opened) return *std::move(opened);
  if (const auto* damage = std::get_if<Damage>(&opened.error())) {
    return fail("{}: {}", config.path, damage->finding);
  }
  if (const auto* lock_file = std::get_if<DamagedLockFile>(&opened.error())) {
    return fail(
        "state store lock file {0} is damaged ({1}); a process that reads the store has written it. The "
        "data is intact: stop every process that has {0} open (fuser -v {0} lists them), and LMDB makes the "
        "table anew when glanth starts",
        lmdb_lock_path(config), lock_file->error);
  }
  return fail("lmdb: {}", std::get<LmdbError>(opened.error()));
}

Result<> set_mode(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail_on_file(path);
  return {};
}

LmdbResult<> erase_prefix(LmdbTransaction& transaction, std::string_view prefix) {
  TRY_ASSIGN(LmdbCursor cursor, transaction.scan(prefix));
  while (true) {
    TRY_ASSIGN(const auto entry, cursor.next());
    if (!entry) return {};
    TRY(cursor.erase());
  }
}

// LMDB merges a page that has grown sparse only when a key leaves it. Records that grow until they move to a
// page of their own, as a service's do in its first heartbeats, would otherwise leave their keys' pages
// nearly empty for good, and every commit would copy and write each of those pages again.
LmdbResult<> replace(LmdbTransaction& transaction, std::string_view key, std::string_view value) {
  TRY(transaction.erase(key));
  return transaction.put(key, value);
}

// For each line of LMDB's list of readers: the pid, the thread and the commit read, which is "-" between
// transactions. The first line names the columns.
int note_if_older(const char* line, void* context) {
  auto& oldest = *static_cast<std::optional<StoreReader>*>(context);
  int pid = 0;
  uintmax_t thread = 0;
  uintmax_t commit = 0;
  if (std::sscanf(line, "%d %jx %ju", &pid, &thread, &commit) != 3 || pid == ::getpid()) return 0;
  if (!oldest || commit < oldest->commit) oldest = StoreReader{.pid = pid, .commit = commit};
  return 0;
}

}  // namespace

StateStore::StateStore(std::string path, Fd writer_lock, LmdbEnvironment environment)
    : path_(std::move(path)), writer_lock_(std::move(writer_lock)), environment_(std::move(environment)) {
  void* map = nullptr;
  size_t length = 0;
  mdb_env_get_map(environment_.get(), &map, &length);
  mapped_pages_ = MappedPages({static_cast<const std::byte*>(map), length});
}

// Any process that reads the store may cut the lock file, punch holes in it, lengthen it and write its
// header. The daemon, which owns the file, gives it its length and blocks back, and the header that every
// process that opens the store requires. Until the file system gives the table room, nothing is committed:
// the map of the lock file is this process's own, and readers would not see the commit nor the writer see
// them.
LmdbResult<> StateStore::mend_lock_file() const {
  TRY(environment_.trim_lock_file());
  TRY(environment_.mend_lock_file());
  if (mdb_env_mend_lock_header(environment_.get()) == 0) return {};
  kStoreLog.warn(
      "put back the header of state store lock file {}-lock, which a process that reads the store "
      "had damaged; until then, no process could open the store",
      path_);
  return {};
}

// The daemon reads the store only at start, before any commit, and writes it only from this thread. Here it
// holds no read transaction and neither mutex, so the table's slots in its name, and a holder of either mutex
// among its threads, are all false.
void StateStore::mend_reader_table() {
  const LockTableFaults mended = mend_lock_table(mdb_env_get_lockfd(environment_.get()),
                                                 environment_.lock_file_map(), kReaderSlots, ::getpid());
  if (!mended.any()) return;
  const Instant now = monotonic_now();
  if (mended.reader_count && reader_count_warning_.admit(now)) {
    kStoreLog.warn(
        "put back the reader count of state store lock file {}-lock, which a process that reads the store "
        "had set to {}, past its {} slots; until then, no process could open the store",
        path_, *mended.reader_count, kReaderSlots);
  }
  if (mended.readers_thread && readers_mutex_warning_.admit(now)) {
    kStoreLog.warn(
        "freed the readers' mutex of state store lock file {}-lock, which a process that reads the store had "
        "written in the name of thread {}, which cannot hold it; until then, no process could open the store",
        path_, *mended.readers_thread);
  }
  if (!mended.own_slots.empty() && own_slots_warning_.admit(now)) {
    kStoreLog.warn(
        "freed {} reader slot(s) of state store lock file {}-lock that a process that reads the store had "
        "written in this daemon's name; they kept the pages that commits free from use",
        mended.own_slots.size(), path_);
  }
  if (mended.writer_thread && writer_mutex_warning_.admit(now)) {
    kStoreLog.warn(
        "freed the writer mutex of state store lock file {}-lock, which a process that reads the store had "
        "written in the name of thread {}; only this daemon writes the store",
        path_, *mended.writer_thread);
  }
}

LmdbResult<StoreSizes> StateStore::commit(const StoreBatch& batch) {
  std::atomic_ref(committer_).store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
  TRY(mend_lock_file());
  mend_reader_table();
  TRY_ASSIGN(LmdbTransaction transaction, environment_.begin_write());
  if (batch.clears_services) TRY(erase_prefix(transaction, kServicePrefix));
  for (const auto& [key, value] : batch.writes) {
    TRY(value ? replace(transaction, key, *value) : transaction.erase(key));
    mapped_pages_.note_written(key.size() + (value ? value->size() : 0));
  }
  TRY(std::move(transaction).commit());
  // Written, but perhaps never seen by a reader: it is written again once the lock file is mended. The data
  // file is the same either way, and a start would take one that is shorter than LMDB records for damaged.
  const LmdbResult<> shared = environment_.check_lock_file_shared();

  if (const auto extended = extend_to_recorded_length(); !extended) {
    kStoreLog.warn("cannot extend store {} to the length LMDB records: {}", path_, extended.error());
  }
  mapped_pages_.release();
  TRY(shared);
  return environment_.sizes();
}

// LMDB counts pages that a transaction took and freed again, but never writes them. Readers would take a file
// that ends before them for a truncated one.
LmdbResult<> StateStore::extend_to_recorded_length() {
  TRY_ASSIGN(const LmdbTransaction keeps_writers_out, environment_.begin_write());
  TRY_ASSIGN(const auto shortfall, check_store_length(environment_));
  if (!shortfall) return {};
  const auto length = static_cast<off_t>(environment_.sizes().used_bytes);
  while (::ftruncate(environment_.data_descriptor(), length) != 0) {
    if (errno != EINTR) return std::unexpected(LmdbError{errno});
  }
  return {};
}

LmdbResult<> StateStore::check_reader_slots() {
  int freed = 0;
  mend_reader_table();
  TRY(environment_.check_reader_table());
  TRY(lmdb_status(mdb_reader_check(environment_.get(), &freed)));
  if (freed > 0) {
    kStoreLog.warn("freed {} store reader slot(s) left by processes that exited during a lookup", freed);
  }
  return {};
}

std::optional<pid_t> StateStore::writer_mutex_holder() const {
  const pid_t holder = mdb_env_get_writer_tid(environment_.get());
  const pid_t committer = std::atomic_ref(committer_).load(std::memory_order_relaxed);
  if (holder == 0 || holder == committer) return std::nullopt;
  return holder;
}

bool StateStore::free_writer_mutex(pid_t holder, uint64_t named_since) const {
  return glanth::free_writer_mutex(mdb_env_get_lockfd(environment_.get()), environment_.lock_file_map(),
                                   holder, named_since);
}

std::optional<StoreReader> StateStore::oldest_reader() const {
  std::optional<StoreReader> oldest;
  mdb_reader_list(environment_.get(), note_if_older, &oldest);
  return oldest;
}

Result<StateStore> open_store(const StoreConfig& config) {
  TRY_ASSIGN(Fd writer_lock, take_writer_lock(config.path));
  if (const std::optional<std::string> warning = root_in_anothers_directory(config.path)) {
    kStoreLog.warn("{}", *warning);
  }
  TRY_ASSIGN(LmdbEnvironment environment, open_or_begin_anew(config));
  TRY(set_mode(config.path, config.file_mode));
  TRY(set_mode(lmdb_lock_path(config), config.lock_file_mode));
  StateStore store(config.path, std::move(writer_lock), std::move(environment));
  if (const auto checked = store.check_reader_slots(); !checked) return fail("lmdb: {}", checked.error());
  return store;
}

}  // namespace glanth
