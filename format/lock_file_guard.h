// Keeps a process that has the store open alive when another truncates the store's lock file.
//
// Every process that reads the store must be able to write that file, and LMDB keeps it mapped: a page of the
// map whose file has been cut away raises SIGBUS. A fault in the map of a watched file is that file's, even
// where another thread or process has given it its length back first; the handler gives the file its length
// back, with a header that LMDB can go on with, if no one has, and the access is made again. The readers that
// the file listed are forgotten, as when a reader writes their slots. Every other SIGBUS, and one that a
// process sent, meets what the process had before exactly as it would without this handler: its handler, with
// its mask and flags, or the default action.
#pragma once

namespace glanth {

class LockFileGuard {
 public:
  // Watches nothing.
  LockFileGuard() = default;

  // Watches the file at the length of LMDB's map of it, even where another process has cut it short since,
  // through the descriptor that LMDB keeps open, as closing any other descriptor of the file would drop
  // LMDB's locks on it. The descriptor must outlive the guard. Nothing is watched when every place is taken
  // by the other environments of the process, or where the system does not say where the file is mapped.
  static LockFileGuard watch(int descriptor);

  LockFileGuard(LockFileGuard&& other) noexcept;
  LockFileGuard& operator=(LockFileGuard other) noexcept;
  ~LockFileGuard();

 private:
  explicit LockFileGuard(int place) : place_(place) {}

  int place_ = -1;
};

}  // namespace glanth
