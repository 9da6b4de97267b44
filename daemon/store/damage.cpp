#include "daemon/store/damage.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "base/bytes.h"
#include "base/file.h"
#include "runtime/child.h"

namespace glanth {
namespace {

// The two trees of every LMDB file. The first lists the free pages, which only a commit would read.
constexpr MDB_dbi kFreePagesTree = 0;
constexpr MDB_dbi kEntriesTree = 1;

constexpr uint64_t kHeaderPages = 2;

// A large value has a run of pages to itself, which begins with this. LMDB looks at it only when it frees the
// run, and then believes it.
struct OverflowHeader {
  static constexpr uint16_t kFlag = 0x04;

  size_t first_page;
  uint16_t padding;
  uint16_t flags;
  uint32_t pages;
};

struct Pages {
  uint64_t size;
  uint64_t count;

  bool has_data_page(uint64_t page) const { return page >= kHeaderPages && page < count; }
};

std::unexpected<OpenFailure> refused_lock_file(LmdbError error) {
  return std::unexpected(OpenFailure(DamagedLockFile{error}));
}

template <typename... Args>
std::unexpected<Damage> fail_damaged(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(Damage{fmt::format(text, std::forward<Args>(args)...)});
}

bool has_sound_overflow_header(std::string_view value, Pages pages) {
  if (reinterpret_cast<uintptr_t>(value.data()) % pages.size != sizeof(OverflowHeader)) return true;
  OverflowHeader header{};
  std::memcpy(&header, value.data() - sizeof(header), sizeof(header));
  return (header.flags & OverflowHeader::kFlag) != 0 && header.pages * pages.size > value.size() &&
         pages.has_data_page(header.first_page) && pages.has_data_page(header.first_page + header.pages - 1);
}

// A count, and that many page numbers.
bool is_sound_free_list(std::string_view value, Pages pages) {
  ByteReader reader(value, std::endian::native);
  for (uint64_t left = reader.number(sizeof(size_t)); left > 0; --left) {
    if (!pages.has_data_page(reader.number(sizeof(size_t)))) return false;
  }
  return true;
}

std::string_view read_every_byte(const MDB_val& stored) {
  const std::string_view bytes = byte_view(stored.mv_data, stored.mv_size);
  [[maybe_unused]] const volatile size_t kept_from_the_optimizer = std::hash<std::string_view>()(bytes);
  return bytes;
}

Result<void, OpenFailure> read_tree(const LmdbTransaction& transaction, MDB_dbi tree, uint64_t used_bytes) {
  MDB_stat recorded{};
  MDB_cursor* opened = nullptr;
  TRY(lmdb_status(mdb_stat(transaction.get(), tree, &recorded)));
  TRY(lmdb_status(mdb_cursor_open(transaction.get(), tree, &opened)));
  const CHandle<MDB_cursor, mdb_cursor_close> cursor(opened);
  const Pages pages{.size = recorded.ms_psize, .count = used_bytes / recorded.ms_psize};

  size_t found = 0;
  for (MDB_val previous{}, key{}, value{};; previous = key, ++found) {
    const int code = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT);
    if (code == MDB_NOTFOUND) break;
    if (code != MDB_SUCCESS) return fail_damaged("{}", LmdbError{code});
    // This also ends a walk through pages that form a circle.
    if (found > 0 && mdb_cmp(transaction.get(), tree, &previous, &key) >= 0) {
      return fail_damaged("keys are out of order");
    }
    read_every_byte(key);
    const std::string_view bytes = read_every_byte(value);
    if (!has_sound_overflow_header(bytes, pages)) return fail_damaged("bad overflow page");
    if (tree == kFreePagesTree && !is_sound_free_list(bytes, pages)) {
      return fail_damaged("bad list of free pages");
    }
  }
  if (found == recorded.ms_entries) return {};
  return fail_damaged("{} entries found, LMDB records {}", found, recorded.ms_entries);
}

// A store whose file is shorter than LMDB records is damaged, however it was found.
Result<void, OpenFailure> check_length_and_open(LmdbEnvironment& environment) {
  TRY_ASSIGN(const auto shortfall, check_store_length(environment));
  if (shortfall) return fail_damaged("{}", *shortfall);
  TRY(environment.open_database());
  return {};
}

Result<LmdbEnvironment, OpenFailure> open_and_read(const std::string& path,
                                                   const LmdbEnvironment::Settings& settings) {
  TRY_ASSIGN(LmdbEnvironment environment, LmdbEnvironment::open(path, settings));
  TRY(check_length_and_open(environment));
  TRY_ASSIGN(const LmdbTransaction transaction, environment.begin_read());
  for (const MDB_dbi tree : {kEntriesTree, kFreePagesTree}) {
    TRY(read_tree(transaction, tree, environment.sizes().used_bytes));
  }
  return environment;
}

// Only the forking thread exists here, so nothing may be used that another could have had locked, such as the
// log. The child reports nothing: what it survives, the parent can safely find out for itself.
[[noreturn]] void read_as_child(const std::string& path, std::optional<uint64_t> map_size) {
  const rlimit no_core_file{};
  ::setrlimit(RLIMIT_CORE, &no_core_file);
  ::closefrom(STDERR_FILENO);  // The writer lock too, which must not outlast a parent that is killed.
  for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGSEGV}) std::signal(fault, SIG_DFL);
  std::ignore = open_and_read(path, {.flags = MDB_RDONLY | MDB_NOLOCK, .map_size = map_size});
  ::_exit(0);
}

// With the size that the file asks for, the child might fail to map what the parent then reads.
Result<void, OpenFailure> try_in_child(const std::string& path, std::optional<uint64_t> map_size) {
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(LmdbError{errno});
  if (child == 0) read_as_child(path, map_size);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(LmdbError{errno});
  }
  if (!WIFSIGNALED(status)) return {};
  return fail_damaged("a process that read it ended with {}", ExitStatus{.signal = WTERMSIG(status)});
}

bool means_damage(const LmdbError& error) {
  return error.code == MDB_PAGE_NOTFOUND || error.code == MDB_CORRUPTED || error.code == MDB_INVALID;
}

// Any process that reads the store may write the lock file, so only the data file tells of damage, as it is
// read without locks. A file without a page is one that LMDB begins anew.
Result<void, OpenFailure> find_damage(const std::string& path, std::optional<uint64_t> map_size) {
  const auto file = file_status(path);
  if (!file || !S_ISREG(file->st_mode) || file->st_size == 0) return {};
  TRY(try_in_child(path, map_size));
  const auto read = open_and_read(path, {.flags = MDB_RDONLY | MDB_NOLOCK, .map_size = map_size});
  if (read) return {};
  const auto* error = std::get_if<LmdbError>(&read.error());
  if (error && means_damage(*error)) return fail_damaged("{}", *error);
  return std::unexpected(read.error());
}

// With a sound data file, what LMDB refuses is the lock file.
Result<LmdbEnvironment, OpenFailure> open_with_locks(const std::string& path,
                                                     const LmdbEnvironment::Settings& settings) {
  auto environment = LmdbEnvironment::open(path, settings);
  if (!environment) {
    const LmdbError error = environment.error();
    if (error.code == MDB_INVALID || error.code == MDB_VERSION_MISMATCH) return refused_lock_file(error);
    return std::unexpected(error);
  }
  if (const auto table = environment->check_reader_table(); !table) return refused_lock_file(table.error());
  TRY(check_length_and_open(*environment));
  return *std::move(environment);
}

}  // namespace

Result<LmdbEnvironment, OpenFailure> open_undamaged(const std::string& path,
                                                    const LmdbEnvironment::Settings& settings) {
  TRY(find_damage(path, settings.map_size));
  return open_with_locks(path, settings);
}

}  // namespace glanth
