#include "daemon/store/damage.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include "base/bytes.h"
#include "runtime/child.h"

namespace glanth {
namespace {

// The two trees of every LMDB file. The first lists the free pages, which only a commit would read.
constexpr MDB_dbi kFreePagesTree = 0;
constexpr MDB_dbi kEntriesTree = 1;

void read_every_byte(const MDB_val& bytes) {
  [[maybe_unused]] const volatile size_t kept_from_the_optimizer =
      std::hash<std::string_view>()(byte_view(bytes.mv_data, bytes.mv_size));
}

Result<void, OpenFailure> read_tree(const LmdbTransaction& transaction, MDB_dbi tree) {
  MDB_stat recorded{};
  MDB_cursor* opened = nullptr;
  TRY(lmdb_status(mdb_stat(transaction.get(), tree, &recorded)));
  TRY(lmdb_status(mdb_cursor_open(transaction.get(), tree, &opened)));
  const CHandle<MDB_cursor, mdb_cursor_close> cursor(opened);

  size_t found = 0;
  for (MDB_val previous{}, key{}, value{};; previous = key, ++found) {
    const int code = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT);
    if (code == MDB_NOTFOUND) break;
    if (code != MDB_SUCCESS) return std::unexpected(Damage{LmdbError{code}.to_string()});
    // This also ends a walk through pages that form a circle.
    if (found > 0 && mdb_cmp(transaction.get(), tree, &previous, &key) >= 0) {
      return std::unexpected(Damage{"keys are out of order"});
    }
    read_every_byte(key);
    read_every_byte(value);
  }
  if (found == recorded.ms_entries) return {};
  return std::unexpected(
      Damage{fmt::format("{} entries found, LMDB records {}", found, recorded.ms_entries)});
}

Result<LmdbEnvironment, OpenFailure> open_and_read(const std::string& path,
                                                   const LmdbEnvironment::Settings& settings) {
  TRY_ASSIGN(LmdbEnvironment environment, LmdbEnvironment::open(path, settings));
  TRY_ASSIGN(const auto shortfall, check_store_length(environment));
  if (shortfall) return std::unexpected(Damage{*shortfall});
  TRY(environment.open_database());
  TRY_ASSIGN(const LmdbTransaction transaction, environment.begin_read());
  TRY(read_tree(transaction, kEntriesTree));
  TRY(read_tree(transaction, kFreePagesTree));
  return environment;
}

// Only the forking thread exists here, so nothing may be used that another could have had locked, such as the
// log. The child reports nothing: what it survives, the parent can safely find out for itself.
[[noreturn]] void read_as_child(const std::string& path) {
  const rlimit no_core_file{};
  ::setrlimit(RLIMIT_CORE, &no_core_file);
  ::close(STDERR_FILENO);
  for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGSEGV}) std::signal(fault, SIG_DFL);
  std::ignore = open_and_read(path, {.flags = MDB_RDONLY | MDB_NOLOCK});
  ::_exit(0);
}

Result<void, OpenFailure> try_in_child(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(LmdbError{errno});
  if (child == 0) read_as_child(path);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(LmdbError{errno});
  }
  if (!WIFSIGNALED(status)) return {};
  const ExitStatus death{.signal = WTERMSIG(status)};
  return std::unexpected(Damage{fmt::format("a process that read it ended with {}", death)});
}

bool means_damage(const LmdbError& error) {
  return error.code == MDB_PAGE_NOTFOUND || error.code == MDB_CORRUPTED || error.code == MDB_INVALID;
}

}  // namespace

Result<LmdbEnvironment, OpenFailure> open_undamaged(const std::string& path,
                                                    const LmdbEnvironment::Settings& settings) {
  TRY(try_in_child(path));
  auto opened = open_and_read(path, settings);
  const auto* error = opened ? nullptr : std::get_if<LmdbError>(&opened.error());
  if (error && means_damage(*error)) return std::unexpected(Damage{error->to_string()});
  return opened;
}

}  // namespace glanth
