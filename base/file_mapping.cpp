#include "base/file_mapping.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "base/c_handle.h"

namespace glanth {

// Each line of /proc/self/maps reads "start-end perms offset major:minor inode path". The device is not
// compared: for a file on a btrfs subvolume it differs from the one that fstat gives.
std::optional<std::span<const std::byte>> find_file_mapping(int fd, std::optional<size_t> length) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  const CHandle<FILE, ::fclose> maps(std::fopen("/proc/self/maps", "re"));
  if (!maps) return std::nullopt;
  // Read as pointers, which scanf takes in the same hexadecimal.
  void* start = nullptr;
  void* end = nullptr;
  uint64_t offset = 0;
  uint64_t inode = 0;
  while (std::fscanf(maps.get(), "%p-%p %*s %" SCNx64 " %*x:%*x %" SCNu64 "%*[^\n]", &start, &end, &offset,
                     &inode) == 4) {
    const auto* const first = static_cast<const std::byte*>(start);
    const auto size = static_cast<size_t>(static_cast<const std::byte*>(end) - first);
    if (inode == status.st_ino && offset == 0 && (!length || size == *length)) return std::span(first, size);
  }
  return std::nullopt;
}

}  // namespace glanth
