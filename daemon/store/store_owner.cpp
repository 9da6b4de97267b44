#include "daemon/store/store_owner.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "base/user_namespace.h"
#include "format/store_access.h"

namespace glanth {
namespace {

std::optional<uid_t> owner_of(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_uid;
}

std::string directory_of(const std::string& store_path) {
  const std::string directory = std::filesystem::path(store_path).parent_path();
  return directory.empty() ? "." : directory;
}

}  // namespace

// The writer lock is the file that failed. Where its owner is not the directory's, a daemon of another user
// has run there, most often one started with sudo alone, and the directory names the user meant to run it.
std::optional<std::string> refused_store_hint(const std::string& store_path) {
  const std::string writer_lock = store_path + ".writer";
  if (auto hint = store_owners_differ(store_path, writer_lock)) return hint;
  // A store of this user's own, or one whose owner this user namespace does not map, has no one else to name.
  std::optional<uid_t> owner = owner_of(writer_lock);
  if (!owner) owner = owner_of(directory_of(store_path));
  if (!owner || *owner == ::geteuid() || is_unmapped_owner(*owner)) return std::nullopt;
  return fmt::format("the store belongs to the user {}: run the daemon as that user, as with sudo -u {}",
                     described_user(*owner), sudo_user(*owner));
}

// Files that the directory's owner has already, as after the chown that the warning names, stay its own.
bool root_makes_or_owns_files(const std::string& store_path) {
  return std::ranges::any_of(std::array{store_path, store_path + "-lock", store_path + ".writer"},
                             [](const std::string& file) { return owner_of(file).value_or(0) == 0; });
}

std::optional<std::string> root_in_anothers_directory(const std::string& store_path) {
  if (::geteuid() != 0) return std::nullopt;
  const std::string directory = directory_of(store_path);
  struct stat folder{};
  if (::stat(directory.c_str(), &folder) != 0 || folder.st_uid == 0 || is_unmapped_owner(folder.st_uid) ||
      !root_makes_or_owns_files(store_path)) {
    return std::nullopt;
  }
  constexpr std::string_view kWarning =
      "the daemon runs as root, but the store's directory {0} belongs to the user {1}: "
      "the store's files are now root's, and a daemon run as that user cannot open them. "
      "Run the daemon as that user, as with sudo -u {2}, "
      "once the files are given back to it, as with sudo chown {3} {4}";
  return fmt::format(kWarning, directory, described_user(folder.st_uid), sudo_user(folder.st_uid),
                     chown_owner(folder.st_uid, folder.st_gid), store_files(store_path));
}

}  // namespace glanth
