/*
 * Keeps two watches on one inotify queue: a lasting one on the parent directory, and one on the
 * file itself that rearm() moves. The directory's watch tells when a file appears at the path
 * while none is watched. take_events() drains the queue without looking at names, so a change to a
 * neighbouring file counts too.
 */
#include "runtime/platform/file_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace glanth {
namespace {

constexpr uint32_t kOwnEnd = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVE | IN_ATTRIB | kOwnEnd;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | kOwnEnd;

}  // namespace

Result<FileWatch> FileWatch::open(const std::string& path) {
  auto queue = Fd::adopt(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!queue) return fail("inotify_init1: {}", queue.error());
  const std::string parent = std::filesystem::path(path).parent_path();
  // "app.conf" has an empty parent and is watched through ".", while "/etc/app.conf" is watched
  // through "/etc".
  const char* directory = parent.empty() ? "." : parent.c_str();
  const int watched = ::inotify_add_watch(queue->get(), directory, kDirectoryEvents | IN_ONLYDIR);
  if (watched < 0) return fail("inotify_add_watch {}: {}", directory, IoError::from_errno());
  FileWatch watch(path, *std::move(queue), watched);
  // Comes after the directory's watch, so that a file created between the two steps still leaves
  // an event.
  TRY(watch.rearm());
  return watch;
}

Result<Fd> FileWatch::events() const {
  // The copy shares the queue and its non-blocking mode, but can be closed on its own.
  auto copy = Fd::adopt(::fcntl(queue_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail("fcntl: {}", copy.error());
  return *std::move(copy);
}

Result<bool> FileWatch::take_events() {
  std::array<char, 4096> buffer{};
  bool changed = false;
  while (true) {
    const ssize_t size = ::read(queue_.get(), buffer.data(), buffer.size());
    if (size < 0 && errno == EAGAIN) return changed;
    if (size < 0 && errno != EINTR) return fail("read: {}", IoError::from_errno());
    inotify_event event{};
    // A read gives whole events, each a 16-byte header and `len` bytes of name. After EINTR the
    // size is -1, so this is skipped and the read is repeated.
    for (ssize_t offset = 0; offset < size; offset += sizeof(event) + event.len) {
      std::memcpy(&event, &buffer.at(offset), sizeof(event));
      if (event.wd == directory_ && (event.mask & (kOwnEnd | IN_UNMOUNT | IN_IGNORED)) != 0) {
        return fail("the watched directory is gone");
      }
      // IN_IGNORED only confirms that a replaced file is no longer watched.
      if ((event.mask & IN_IGNORED) == 0) changed = true;
    }
  }
}

Result<> FileWatch::rearm() {
  const int watched = ::inotify_add_watch(queue_.get(), path_.c_str(), kFileEvents);
  // A file that is missing or unreadable is not watched until the directory tells of a change.
  if (watched < 0 && (errno == ENOSPC || errno == ENOMEM)) {
    return fail("inotify_add_watch {}: {}", path_, IoError::from_errno());
  }
  // inotify gives the same number again for a file that it already watches, so only a replaced or
  // vanished file loses its old watch.
  if (file_ && file_ != watched) ::inotify_rm_watch(queue_.get(), *file_);
  file_ = watched < 0 ? std::nullopt : std::optional(watched);
  return {};
}

}  // namespace glanth
