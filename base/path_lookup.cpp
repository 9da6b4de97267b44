/*
 * Walks an absolute path name by name and records the directories searched and some of the links
 * followed. pending_ is a stack of the names still to look up, and resolved_ is the link-free path
 * reached so far. With /a/l, where l points to ../b, the walk reaches /a, pushes the names .. and
 * b, goes back to / and ends at /b. The file at the end gets no step of its own.
 */
#include "base/path_lookup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/ascii.h"
#include "base/file.h"

namespace glanth {
namespace {

// As the system allows before it gives ELOOP.
constexpr int kMaxLinks = 40;

IoResult<std::string> link_target(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
  if (size < 0) return fail_errno();
  target.resize(static_cast<size_t>(size));
  return target;
}

// The names still to look up, the next one last.
void push_names(std::vector<std::string>& pending, std::string_view path) {
  const std::vector<std::string_view> names = split(path, '/');
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!name->empty() && *name != ".") pending.emplace_back(*name);
  }
}

std::string parent_of(const std::string& path) {
  // The floor of 1 keeps the root: /a/b gives /a, while /a and / both give /.
  return path.substr(0, std::max<size_t>(path.rfind('/'), 1));
}

class Lookup {
 public:
  IoResult<std::vector<LookupStep>> run(const std::string& path) && {
    TRY(refuse_nul(path));
    if (!path.starts_with('/')) return std::unexpected(IoError::os(EINVAL));
    push_names(pending_, path);
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.back());
      pending_.pop_back();
      TRY(look_up(name));
    }
    return std::move(steps_);
  }

 private:
  IoResult<> look_up(const std::string& name) {
    // Comes before the .. case too, so that .. after a plain file fails with ENOTDIR instead of
    // being cancelled as text.
    TRY_ASSIGN(const struct stat directory, directory_status(resolved_));
    if (name == "..") {
      resolved_ = parent_of(resolved_);
      return {};
    }
    const bool is_sticky = directory.st_mode & S_ISVTX;
    std::string entry = resolved_ == "/" ? "/" + name : resolved_ + "/" + name;
    TRY_ASSIGN(const struct stat status, link_status(entry));
    if (!S_ISLNK(status.st_mode)) {
      resolved_ = std::move(entry);
      return {};
    }
    // Counts each link followed, repeats included, so a loop of links ends at the 41st.
    if (++links_ > kMaxLinks) return std::unexpected(IoError::os(ELOOP));
    TRY_ASSIGN(const std::string target, link_target(entry));
    // In a directory without the sticky bit, whoever may write there can replace the link, so the
    // directory's own step covers it.
    if (is_sticky && !was_met(entry)) steps_.push_back({LookupStep::Kind::Link, entry, status});
    if (target.starts_with('/')) resolved_ = "/";
    // Lands on top of the names left over, so the target is walked first; a relative one starts
    // from resolved_, still the directory that holds the link.
    push_names(pending_, target);
    return {};
  }

  bool was_met(const std::string& path) const {
    return std::ranges::find(steps_, path, &LookupStep::path) != steps_.end();
  }

  // The status of a directory, examined once.
  IoResult<struct stat> directory_status(const std::string& path) {
    const auto seen = std::ranges::find(steps_, path, &LookupStep::path);
    if (seen != steps_.end()) return seen->status;
    TRY_ASSIGN(const struct stat status, file_status(path));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(IoError::os(ENOTDIR));
    steps_.push_back({LookupStep::Kind::Directory, path, status});
    return status;
  }

  std::vector<std::string> pending_;
  std::string resolved_ = "/";
  std::vector<LookupStep> steps_;
  int links_ = 0;
};

}  // namespace

IoResult<std::vector<LookupStep>> lookup_steps(const std::string& path) {
  return Lookup().run(path);
}

}  // namespace glanth
