/*
 * Finds out why the current user cannot open the store and words a remedy, using only what stat
 * and the user and group databases show to this process. store_group_hint is the main path: it
 * tries the files' modes, then their owners, then the group, and the first that applies gives the
 * text. A failed lookup is not reported as an error: it drops that hint or puts a number in place
 * of a name.
 */
#include "format/store_access.h"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/user_namespace.h"

namespace glanth {
namespace {

// The directory that hides the store from this user is the deepest one that can still be seen.
std::optional<gid_t> nearest_visible_group(const std::string& store_path) {
  // On an error absolute returns an empty path, which ends the loop at once.
  std::error_code ignored;
  for (std::filesystem::path path = std::filesystem::absolute(store_path, ignored); !path.empty();
       path = path.parent_path()) {
    struct stat status{};
    // If /var/lib/glanth may not be searched, stat fails for the file inside it but works for the
    // directory itself, whose group is then the one to join.
    if (::stat(path.c_str(), &status) == 0) return status.st_gid;
    // The parent of the root is the root again, so without this the loop would not end.
    if (path == path.root_path()) break;
  }
  return std::nullopt;
}

// What a user namespace shows for a group that it does not map: joining it would change nothing.
bool is_unmapped(gid_t group) {
  gid_t overflow = 0;
  // If the file cannot be read, overflow stays 0 and the group counts as mapped.
  std::ifstream("/proc/sys/kernel/overflowgid") >> overflow;
  return overflow != 0 && group == overflow;
}

std::optional<std::string> user_name(uid_t user) {
  std::array<char, 4096> buffer{};
  struct passwd entry{};
  struct passwd* found = nullptr;
  // An unknown user is a return value of 0 with found left null, so both need a test. An entry too
  // long for the buffer counts as having no name.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // pw_name points into the local buffer, so it has to be copied into the string before the
  // function returns.
  return found->pw_name;
}

struct Owner {
  uid_t user;
  gid_t group;
};

std::optional<Owner> owner_of(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Owner{.user = status.st_uid, .group = status.st_gid};
}

// A bare file name has an empty parent, which stands for the current directory.
std::string directory_of(const std::string& store_path) {
  const std::string directory = std::filesystem::path(store_path).parent_path();
  return directory.empty() ? "." : directory;
}

bool is_in_group(gid_t group) {
  // getgroups need not list the effective group, so it is compared on its own.
  if (::getegid() == group) return true;
  std::array<gid_t, 1024> groups{};
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  // With more than 1024 groups getgroups fails with -1, and the user then counts as not in the
  // group.
  return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// The bits of the class that the kernel judges this user by: owner, group or others.
mode_t own_bits(const struct stat& status) {
  // The first class that fits decides alone, even if a later one would allow more. Under mode 0640
  // the owner gets 6, a member of the group 4 and others 0; under 0040 the owner gets nothing,
  // although the group may read.
  if (status.st_uid == ::geteuid()) return (status.st_mode >> 6) & 07;
  if (is_in_group(status.st_gid)) return (status.st_mode >> 3) & 07;
  return status.st_mode & 07;
}

struct StoreFile {
  std::string path;
  mode_t needed;  // As the bits of one class.
  std::string_view setting;
};

// A member of the store's group whom a file's own mode keeps out, as when its owner made it private: joining
// the group again would change nothing.
std::optional<std::string> mode_that_keeps_out(const std::string& store_path) {
  // A reader needs to read the store itself, but to read and write its lock file.
  const std::array files{StoreFile{store_path, 04, "file_mode"},
                         StoreFile{store_path + "-lock", 06, "lock_file_mode"}};
  for (const StoreFile& file : files) {
    struct stat status{};
    // Files that cannot be seen are passed over, and so are those of a group the user is not in,
    // since for these joining the group can still help.
    if (::stat(file.path.c_str(), &status) != 0 || !is_in_group(status.st_gid)) continue;
    if ((own_bits(status) & file.needed) == file.needed) continue;
    return fmt::format(
        "; {} has mode {:04o}, which keeps you out although you are in its group {}: the daemon sets it from "
        "[store] {} at each start",
        file.path, status.st_mode & 07777, group_name(status.st_gid), file.setting);
  }
  return std::nullopt;
}

}  // namespace

std::string group_name(gid_t group) {
  std::array<char, 4096> buffer{};
  struct group entry{};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return fmt::format("{}", group);
}

std::string described_user(uid_t user) {
  return user_name(user).value_or(fmt::format("with uid {}", user));
}

std::string sudo_user(uid_t user) {
  // Gives '#4242' for a user without a name.
  return user_name(user).value_or(fmt::format("'#{}'", user));
}

std::string chown_owner(uid_t user, gid_t group) {
  return fmt::format("{}:{}", user_name(user).value_or(std::to_string(user)), group_name(group));
}

std::string store_files(std::string_view store_path) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%";
  if (store_path.find_first_not_of(kPlain) == std::string_view::npos) return fmt::format("{}*", store_path);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the path closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'*.
  for (const char c : store_path) quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return quoted + "'*";
}

std::optional<std::string> store_owners_differ(const std::string& store_path,
                                               const std::string& refused_file) {
  const std::string directory = directory_of(store_path);
  const std::optional<Owner> files = owner_of(refused_file);
  const std::optional<Owner> folder = owner_of(directory);
  // Both owners must be visible and differ, or there is nothing to advise.
  if (!files || !folder || files->user == folder->user || folder->user == 0 ||
      is_unmapped_owner(files->user) || is_unmapped_owner(folder->user)) {
    return std::nullopt;
  }
  std::string hint = fmt::format(
      "the store's files belong to the user {} but its directory {} to the user {}: give the files to the "
      "directory's owner, as with sudo chown {} {}",
      described_user(files->user), directory, described_user(folder->user),
      chown_owner(folder->user, folder->group), store_files(store_path));
  // Someone who already is the directory's owner needs only the chown.
  if (folder->user != ::geteuid()) {
    hint += fmt::format(", and run the daemon as that user, as with sudo -u {}", sudo_user(folder->user));
  }
  return hint;
}

std::string store_group_hint(const std::string& store_path) {
  const std::optional<gid_t> group = nearest_visible_group(store_path);
  // The modes come before the group because a member of the group gains nothing from usermod. If
  // the directory hides the files, this check and the next find nothing, and the group hint is
  // what remains.
  if (auto kept_out = mode_that_keeps_out(store_path)) return *std::move(kept_out);
  if (auto owners = store_owners_differ(store_path, store_path)) return "; " + *std::move(owners);
  if (!group || *group == 0 || is_unmapped(*group)) return "";
  return fmt::format(
      "; it is open to the group {0}: sudo usermod --append --groups {0} $USER, then log in again",
      group_name(*group));
}

}  // namespace glanth
