#include "format/lock_file_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fd.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

// Not a whole number of pages, as LMDB's reader table is not.
constexpr size_t kLength = 65600;

// A file that another process cuts short between LMDB's map of it and the start of the watch. The process
// must then go on, with the file's length given back, rather than die of the first access.
[[noreturn]] void read_a_file_cut_before_it_was_watched(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  const auto* map =
      static_cast<const volatile char*>(::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, file.get(), 0));
  if (map == MAP_FAILED || ::ftruncate(file.get(), 0) != 0) std::_Exit(2);
  const LockFileGuard guard = LockFileGuard::watch(file.get());
  const char last = map[kLength - 1];
  struct stat status{};
  const bool long_again = ::fstat(file.get(), &status) == 0 && status.st_size >= off_t{kLength};
  std::_Exit(last == 0 && long_again ? 0 : 1);
}

TEST(LockFileGuardDeathTest, GivesBackTheLengthOfAFileCutShortBeforeItWasWatched) {
  const TempDir directory;
  const std::string path = directory.write("state.mdb-lock", std::string(kLength, 'x'));
  EXPECT_EXIT(read_a_file_cut_before_it_was_watched(path), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace glanth
