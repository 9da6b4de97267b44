#include "format/store_access.h"

#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace glanth {
namespace {

// The directory that hides the store from this user is the deepest one that can still be seen.
std::optional<gid_t> nearest_visible_group(const std::string& store_path) {
  std::error_code ignored;
  for (std::filesystem::path path = std::filesystem::absolute(store_path, ignored); !path.empty();
       path = path.parent_path()) {
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0) return status.st_gid;
    if (path == path.root_path()) break;
  }
  return std::nullopt;
}

// What a user namespace shows for a group that it does not map: joining it would change nothing.
bool is_unmapped(gid_t group) {
  gid_t overflow = 0;
  std::ifstream("/proc/sys/kernel/overflowgid") >> overflow;
  return overflow != 0 && group == overflow;
}

// Thread-safe, as applications look up from many threads. A group too large for the buffer is named by
// number, which usermod takes too.
std::string group_name(gid_t group) {
  std::array<char, 4096> buffer{};
  struct group entry{};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return fmt::format("{}", group);
}

}  // namespace

std::string store_group_hint(const std::string& store_path) {
  const std::optional<gid_t> group = nearest_visible_group(store_path);
  if (!group || *group == 0 || is_unmapped(*group)) return "";
  return fmt::format(
      "; it is open to the group {0}: sudo usermod --append --groups {0} $USER, then log in again",
      group_name(*group));
}

}  // namespace glanth
