/*
 * Maps a file of 1 MiB and checks that a lookup by its descriptor finds that very mapping.
 */
#include "base/file_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "base/fd.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

constexpr size_t kLength = 1 << 20;

TEST(FileMapping, IsFoundByTheFileAndTheLength) {
  const TempDir directory;
  const std::string path = directory.write("mapped", std::string(kLength, 'x'));
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(find_file_mapping(file.get(), kLength), std::nullopt);

  void* const map = ::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, file.get(), 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto found = find_file_mapping(file.get(), kLength);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data(), map);
  EXPECT_EQ(found->size(), kLength);
  // Half the length finds nothing although the mapping covers it, so a given length must match the
  // whole mapping; `nullopt` leaves the length out of the search.
  EXPECT_EQ(find_file_mapping(file.get(), kLength / 2), std::nullopt);
  EXPECT_EQ(find_file_mapping(file.get(), std::nullopt)->data(), map);
  ::munmap(map, kLength);
}

}  // namespace
}  // namespace glanth
