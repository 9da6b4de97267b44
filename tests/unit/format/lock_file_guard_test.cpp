#include "format/lock_file_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>

#include "base/fd.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

// Not a whole number of pages, as LMDB's reader table is not.
constexpr size_t kLength = 65600;

struct MappedFile {
  Fd file;
  volatile char* map;
};

// As LMDB maps it: shared and writable, as long as the table. A failure ends the child with 2.
MappedFile map_file(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  void* map = ::mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (map == MAP_FAILED) std::_Exit(2);
  return {std::move(file), static_cast<volatile char*>(map)};
}

std::span<std::byte> span_of(const MappedFile& mapped) {
  return {const_cast<std::byte*>(reinterpret_cast<volatile std::byte*>(mapped.map)), kLength};
}

off_t length_of(const Fd& file) {
  struct stat status{};
  return ::fstat(file.get(), &status) == 0 ? status.st_size : -1;
}

// A file that another process cuts short while it is watched. The process must then go on, with the file's
// length given back, rather than die of the first access.
[[noreturn]] void read_a_file_cut_while_it_is_watched(const std::string& path) {
  const MappedFile mapped = map_file(path);
  const LockFileGuard guard = LockFileGuard::watch(mapped.file.get(), span_of(mapped));
  if (::ftruncate(mapped.file.get(), 0) != 0) std::_Exit(2);
  const char last = mapped.map[kLength - 1];
  std::_Exit(last == 0 && length_of(mapped.file) >= off_t{kLength} && !guard.unshared() ? 0 : 1);
}

TEST(LockFileGuardDeathTest, GivesBackTheLengthOfAFileCutShort) {
  const TempDir directory;
  const std::string path = directory.write("state.mdb-lock", std::string(kLength, 'x'));
  EXPECT_EXIT(read_a_file_cut_while_it_is_watched(path), testing::ExitedWithCode(0), "");
}

// The file system refuses the length back, as a full one refuses blocks: here a limit on the size of files.
// The access goes through on a page of the process's own, which the guard names, and which is the file's
// again once the guard is mended where the file system gives room.
[[noreturn]] void write_a_file_that_cannot_be_given_its_length_back(const std::string& path) {
  const MappedFile mapped = map_file(path);
  const LockFileGuard guard = LockFileGuard::watch(mapped.file.get(), span_of(mapped));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{.rlim_cur = 4096, .rlim_max = limit.rlim_max};
  if (::ftruncate(mapped.file.get(), 0) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);

  mapped.map[kLength - 1] = 'y';
  const bool named = guard.unshared() == EFBIG && mapped.map[kLength - 1] == 'y';
  const bool refused = !guard.mend() && guard.unshared() == EFBIG;

  ::setrlimit(RLIMIT_FSIZE, &limit);
  const bool mended = guard.mend().has_value() && !guard.unshared();
  mapped.map[kLength - 1] = 'z';
  char written = 0;
  const bool shared = ::pread(mapped.file.get(), &written, 1, kLength - 1) == 1 && written == 'z';
  std::_Exit(named && refused && mended && shared ? 0 : 1);
}

TEST(LockFileGuardDeathTest, LetsAnAccessThatCannotBeMendedGoThroughUnsharedUntilItIsMended) {
  const TempDir directory;
  const std::string path = directory.write("state.mdb-lock", std::string(kLength, 'x'));
  EXPECT_EXIT(write_a_file_that_cannot_be_given_its_length_back(path), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace glanth
