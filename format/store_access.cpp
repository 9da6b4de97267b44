#include "format/store_access.h"

#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace glanth {
namespace {

// The directory that hides the store from this user is the deepest one that can still be seen.
std::optional<gid_t> nearest_visible_group(std::filesystem::path path) {
  for (; !path.empty(); path = path.parent_path()) {
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0) return status.st_gid;
    if (path == path.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::string store_group_hint(const std::string& store_path) {
  const std::optional<gid_t> group = nearest_visible_group(std::filesystem::absolute(store_path));
  if (!group || *group == 0) return "";
  const struct group* entry = ::getgrgid(*group);
  const std::string name = entry != nullptr ? entry->gr_name : fmt::format("{}", *group);
  return fmt::format(
      "; it is open to the group {0}: sudo usermod --append --groups {0} $USER, then log in again", name);
}

}  // namespace glanth
