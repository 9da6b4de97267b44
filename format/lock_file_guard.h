// Keeps a process that has the store open alive when another cuts the store's lock file short, or takes its
// blocks away on a full disk.
//
// Every process that reads the store must be able to write that file, and LMDB keeps it mapped: a page of the
// map that the file has lost, or for which the file system has no room, raises SIGBUS. A fault in the map of
// a watched file is that file's, even where another thread or process has given it its length back first; the
// handler gives the file its length and its blocks back, with a header that LMDB can go on with, if no one
// has, and the access is made again. The readers that the file listed are forgotten, as when a reader writes
// their slots. A fault that this does not mend, as on a full disk, is made again a few times at most: then
// the page becomes this process's own, so that the access goes through, and the map is unshared until its
// owner mends it, having thrown away whatever it read meanwhile. Every other SIGBUS, and one that a process
// sent, meets what the process had before exactly as it would without this handler: its handler, with its
// mask and flags, or the default action.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/result.h"

namespace glanth {

class LockFileGuard {
 public:
  // Watches nothing.
  LockFileGuard() = default;

  // Watches LMDB's map of the file, whose length is the table's, through the descriptor that LMDB keeps open,
  // as closing any other descriptor of the file would drop LMDB's locks on it. Both must outlive the guard.
  // Nothing is watched when every place is taken by the other environments of the process.
  static LockFileGuard watch(int descriptor, std::span<std::byte> map);

  LockFileGuard(LockFileGuard&& other) noexcept;
  LockFileGuard& operator=(LockFileGuard other) noexcept;
  ~LockFileGuard();

  // The map that it watches, or nothing.
  std::span<const std::byte> map() const;

  // The errno of why a page of the map has become this process's own, if one has since the last mend.
  // Whatever was read through the map since then may have been another's to change.
  std::optional<int> unshared() const;

  // Gives the file the table's length and its blocks, and maps it again where the map is unshared. No other
  // thread of the process may use the map meanwhile. Where the file system refuses, the map stays as it was.
  // Fails with an errno.
  Result<void, int> mend() const;

  // Cuts away whatever another process has written past the table, which takes room on the disk and is
  // never read. For the file's owner.
  Result<void, int> trim() const;

 private:
  explicit LockFileGuard(int place) : place_(place) {}

  int place_ = -1;
};

// Writes a header that LMDB goes on with, both mutexes free and no reader counted, at the head of a lock file
// that lost its own, as one that a reader cut short of its format, or whose first page it punched out. Fails
// with an errno.
Result<void, int> write_lock_file_header(int descriptor);

}  // namespace glanth
