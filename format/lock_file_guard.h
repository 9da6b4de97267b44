// Keeps a process that has the store open alive when another truncates the store's lock file.
//
// Every process that reads the store must be able to write that file, and LMDB keeps it mapped: a page of the
// map whose file has been cut away raises SIGBUS. The handler gives each watched file that was cut its length
// back, with a header that LMDB can go on with, and the access is made again. The readers that the file
// listed are forgotten, as when a reader writes their slots. A SIGBUS that no watched file explains, and one
// that a process sent, goes to the handler that was there before, or has the default action.
#pragma once

namespace glanth {

class LockFileGuard {
 public:
  // Watches nothing.
  LockFileGuard() = default;

  // Watches the file at its present length, through the descriptor that LMDB keeps open, as closing any other
  // descriptor of the file would drop LMDB's locks on it. The descriptor must outlive the guard. Nothing is
  // watched when every place is taken by the other environments of the process.
  static LockFileGuard watch(int descriptor);

  LockFileGuard(LockFileGuard&& other) noexcept;
  LockFileGuard& operator=(LockFileGuard other) noexcept;
  ~LockFileGuard();

 private:
  explicit LockFileGuard(int place) : place_(place) {}

  int place_ = -1;
};

}  // namespace glanth
