#include "daemon/store/store_owner.h"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "base/user_namespace.h"

namespace glanth {
namespace {

struct Owner {
  uid_t user;
  gid_t group;
};

std::optional<Owner> owner_of(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Owner{.user = status.st_uid, .group = status.st_gid};
}

std::string directory_of(const std::string& store_path) {
  const std::string directory = std::filesystem::path(store_path).parent_path();
  return directory.empty() ? "." : directory;
}

std::optional<std::string> user_name(uid_t user) {
  std::array<char, 4096> buffer{};
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_name;
}

std::optional<std::string> group_name(gid_t group) {
  std::array<char, 4096> buffer{};
  struct group entry{};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->gr_name;
}

// An owner without a name, or with one too long for the buffer, is given by number.
std::string described(uid_t user) {
  return user_name(user).value_or(fmt::format("with uid {}", user));
}

// sudo takes a number after a '#', which the shell must not read as a comment.
std::string sudo_user(uid_t user) {
  return user_name(user).value_or(fmt::format("'#{}'", user));
}

std::string chown_owner(const Owner& owner) {
  return fmt::format("{}:{}", user_name(owner.user).value_or(std::to_string(owner.user)),
                     group_name(owner.group).value_or(std::to_string(owner.group)));
}

// The store's files, as a shell expands them: the path in quotes where it needs them, and the star outside.
std::string store_files(std::string_view store_path) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%";
  if (store_path.find_first_not_of(kPlain) == std::string_view::npos) return fmt::format("{}*", store_path);
  std::string quoted = "'";
  for (const char c : store_path) quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return quoted + "'*";
}

bool nameable(uid_t user) {
  return !is_unmapped_owner(user);
}

}  // namespace

// The writer lock is the file that failed. Where its owner is not the directory's, a daemon of another user
// has run there, most often one started with sudo alone, and the directory names the user meant to run it.
std::optional<std::string> refused_store_hint(const std::string& store_path) {
  const std::string directory = directory_of(store_path);
  const std::optional<Owner> files = owner_of(store_path + ".writer");
  const std::optional<Owner> folder = owner_of(directory);
  if (files && folder && files->user != folder->user && nameable(files->user) && nameable(folder->user)) {
    std::string hint = fmt::format(
        "the store's files belong to the user {} but its directory {} to the user {}: give the files to the "
        "directory's owner, as with sudo chown {} {}",
        described(files->user), directory, described(folder->user), chown_owner(*folder),
        store_files(store_path));
    if (folder->user != ::geteuid()) {
      hint += fmt::format(", and run the daemon as that user, as with sudo -u {}", sudo_user(folder->user));
    }
    return hint;
  }
  // A store of this user's own, or one whose owner this user namespace does not map, has no one else to name.
  const std::optional<Owner> owner = files ? files : folder;
  if (!owner || owner->user == ::geteuid() || !nameable(owner->user)) return std::nullopt;
  return fmt::format("the store belongs to the user {}: run the daemon as that user, as with sudo -u {}",
                     described(owner->user), sudo_user(owner->user));
}

std::optional<std::string> root_in_anothers_directory(const std::string& store_path) {
  if (::geteuid() != 0) return std::nullopt;
  const std::string directory = directory_of(store_path);
  const std::optional<Owner> folder = owner_of(directory);
  if (!folder || folder->user == 0 || !nameable(folder->user)) return std::nullopt;
  return fmt::format(
      "the daemon runs as root, but the store's directory {} belongs to the user {}: the store's files are "
      "now "
      "root's, and a daemon run as that user cannot open them. Run the daemon as that user, as with sudo -u "
      "{}, "
      "once the files are given back to it, as with sudo chown {} {}",
      directory, described(folder->user), sudo_user(folder->user), chown_owner(*folder),
      store_files(store_path));
}

}  // namespace glanth
