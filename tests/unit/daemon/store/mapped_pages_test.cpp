/*
 * Maps a 4 MiB file, reads it all and checks, by the resident size the kernel reports, that
 * MappedPages drops the pages from memory once enough writing has been noted.
 */
#include "daemon/store/mapped_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>

#include "base/fd.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kLength = 4096 * kKiB;

// Of the mapping that begins there, which smaps names by its range.
size_t resident_bytes(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string range = fmt::format("{:x}-", reinterpret_cast<uintptr_t>(start));
  std::string word;
  while (smaps >> word && !word.starts_with(range)) continue;
  while (smaps >> word && word != "Rss:") continue;
  // The first Rss: after the range belongs to that mapping, in KiB.
  smaps >> word;
  return std::stoul(word) * kKiB;
}

TEST(MappedPages, LetsTheMapGoOnceEnoughHasBeenWritten) {
  const TempDir directory;
  const std::string path = directory.write("mapped", std::string(kLength, 'x'));
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const auto* const map =
      static_cast<const std::byte*>(::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, file.get(), 0));
  ASSERT_NE(map, MAP_FAILED);
  MappedPages pages({map, kLength});

  size_t sum = 0;
  // One read in each 4 KiB makes the whole map resident, and checking the sum keeps the reads from
  // being optimized away.
  for (size_t at = 0; at < kLength; at += 4096) sum += static_cast<size_t>(map[at]);
  EXPECT_EQ(sum, kLength / 4096 * 'x');
  // 1 KiB is too little to release anything; 16 KiB more is enough.
  pages.note_written(kKiB);
  EXPECT_GT(resident_bytes(map), kLength / 2);
  pages.note_written(16 * kKiB);
  EXPECT_LT(resident_bytes(map), 64 * kKiB);
  EXPECT_EQ(map[kLength - 1], std::byte{'x'});  // Read again from the system's cache.
  ::munmap(const_cast<std::byte*>(map), kLength);
}

}  // namespace
}  // namespace glanth
