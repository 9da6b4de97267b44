#include "format/lock_file_guard.h"

#include <fcntl.h>
#include <lmdb.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <utility>

#include "base/result.h"

namespace glanth {
namespace {

// A process opens a store or two, the tests a few more.
constexpr size_t kPlaces = 64;

// A place is free while its descriptor is -1, and being filled while it is kTaken. The handler reads the rest
// only after a descriptor.
constexpr int kTaken = -2;

// What LMDB 0.9 keeps before the reader slots on a 64-bit system: its magic number and format, the readers'
// mutex at 8, the id of the newest commit at 48 and the count of readers at 56, and the writers' mutex at 64.
// Written back with both mutexes free and no reader counted, LMDB goes on with the file, and the writer's
// next commit puts its id back.
using Header = std::array<std::byte, 128>;
constexpr std::array kMutexOffsets{size_t{8}, size_t{64}};

// A fault that a restore has mended is not made again at once, unless another process undoes the restore
// first, as one that cuts the file in a loop does. This many in a row, each within kRepeatWindow of the
// last, show a fault that a restore does not mend.
constexpr unsigned kMostAttempts = 8;
constexpr long kRepeatWindowNanoseconds = 1'000'000;

// The restore's answer where the descriptor is no longer the watched file's.
constexpr int kNotThisFile = -1;

struct Watched {
  std::atomic<int> descriptor{-1};
  // LMDB's map of the file, as long as the table. A fault there is the file's, whoever has given it its
  // length back since.
  std::span<std::byte> map;
  off_t length = 0;
  // The descriptor is closed a moment before the place is freed, when its number may be another file's.
  dev_t device = 0;
  ino_t inode = 0;
  Header header{};
  // The error of the first fault that made a page of the map this process's own, or 0.
  std::atomic<int> unshared{0};
};

std::array<Watched, kPlaces> watched;
size_t page_size = 4096;

// What the process had before, which it gets every SIGBUS that is not a watched file's. Read before the
// handler is installed, so that the handler never sees it unset.
struct sigaction before{};
// Set when a handler installed with SA_RESETHAND has had its one signal, after which the kernel would have
// put the default action in its place.
std::atomic<bool> before_spent{false};

// The last fault of this thread in a watched map. Of the initial model, as a handler must not allocate.
struct LastFault {
  const std::byte* page = nullptr;
  timespec at{};
  unsigned count = 0;
};
[[gnu::tls_model("initial-exec")]] thread_local LastFault last_fault;

// Everything from here to install_handler runs in the handler: only calls that a signal handler may make.

Watched* watched_at(const void* address) {
  for (Watched& place : watched) {
    if (place.descriptor.load(std::memory_order_acquire) < 0) continue;
    if (place.map.data() <= address && address < place.map.data() + place.map.size()) return &place;
  }
  return nullptr;
}

// A file system that cannot allocate ahead, as some FUSE ones, gives blocks as pages are written.
int allocate(int descriptor, off_t length) {
  while (::fallocate(descriptor, 0, 0, length) != 0) {
    if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

int give_length(int descriptor, off_t length) {
  while (::ftruncate(descriptor, length) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    struct stat status{};
    // Another process may have given it back first.
    return ::fstat(descriptor, &status) == 0 && status.st_size >= length ? 0 : error;
  }
  return 0;
}

// 0 once the file has the table's length and blocks, whether this process gave them back or another did
// first, else the error that the file system gave. A file cut short gets the header back too.
int restore(const Watched& place) {
  const int descriptor = place.descriptor.load(std::memory_order_acquire);
  struct stat status{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return kNotThisFile;
  if (status.st_dev != place.device || status.st_ino != place.inode) return kNotThisFile;
  const bool cut = status.st_size < place.length;
  if (cut) {
    if (const int error = give_length(descriptor, place.length); error != 0) return error;
    // Before the blocks, so that a page 0 that is still there gets it where the disk has no room for the
    // rest.
    ::pwrite(descriptor, place.header.data(), place.header.size(), 0);
  }
  // Holes in the table show as fewer blocks, unless another process has written past it.
  if (cut || status.st_size > place.length || status.st_blocks * S_BLKSIZE < place.length) {
    if (const int error = allocate(descriptor, place.length); error != 0) return error;
  }
  return 0;
}

// 0 where the page can be read through the descriptor, as it could be mapped again; else the error that the
// file system gives, as for a disk that fails, which no restore mends. A file cut again meanwhile reads
// short, and the access is made again.
int readable(const Watched& place, const std::byte* page) {
  std::byte byte{};
  const auto offset = static_cast<off_t>(page - place.map.data());
  while (::pread(place.descriptor.load(std::memory_order_acquire), &byte, 1, offset) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool is_within_window(const timespec& earlier, const timespec& later) {
  const long long elapsed = (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1'000'000'000LL +
                            (later.tv_nsec - earlier.tv_nsec);
  return elapsed >= 0 && elapsed < kRepeatWindowNanoseconds;
}

// Whether this thread has faulted on the page so often, so fast, that the restore does not mend it.
bool is_unmended_repeat(const std::byte* page) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const bool repeated = last_fault.page == page && is_within_window(last_fault.at, now);
  last_fault = {.page = page, .at = now, .count = repeated ? last_fault.count + 1 : 1};
  return last_fault.count > kMostAttempts;
}

// Lets the access go through on a page of this process's own, which the owner of the map gives back to the
// file once the file system gives it room.
bool unshare(Watched& place, std::byte* page, int error) {
  void* made =
      ::mmap(page, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (made == MAP_FAILED) return false;
  int none = 0;
  place.unshared.compare_exchange_strong(none, error);
  last_fault = {};
  return true;
}

// As the kernel ends a process whose SIGBUS has the default action, at once, so that no access that another
// process has made possible in the meantime lets it go on without a handler.
void end_process() {
  ::signal(SIGBUS, SIG_DFL);
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  ::raise(SIGBUS);
}

// Runs the handler with the signals blocked that the kernel would block, and gives the mask back as the
// kernel would on its return.
void call_before(int signal, siginfo_t* info, void* context) {
  sigset_t blocked = before.sa_mask;
  if ((before.sa_flags & SA_NODEFER) == 0) sigaddset(&blocked, SIGBUS);
  sigset_t was;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &was);
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
  } else {
    before.sa_handler(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

// What the process would do without this handler. A fault that finds SIGBUS ignored ends it too, and
// returning from a handler makes the same access again.
void pass_on(int signal, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;
  // The handler's address, whichever member of the union was set; SA_SIGINFO does not change what it means.
  const auto handler = before.sa_handler;
  if (handler == SIG_IGN && sent) return;
  const bool spent = (before.sa_flags & SA_RESETHAND) != 0 && before_spent.exchange(true);
  if (handler == SIG_DFL || handler == SIG_IGN || spent) return end_process();
  call_before(signal, info, context);
}

// Only a fault that the file explains can be made again; one that a process sent has no access.
bool mend_fault(const siginfo_t& info) {
  if (info.si_code != BUS_ADRERR) return false;
  Watched* place = watched_at(info.si_addr);
  if (place == nullptr) return false;
  const int restored = restore(*place);
  if (restored == kNotThisFile) return false;
  auto* const page =
      reinterpret_cast<std::byte*>(reinterpret_cast<uintptr_t>(info.si_addr) & ~(page_size - 1));
  // A file that has its length and blocks and still faults is failing underneath.
  const int error = restored != 0 ? restored : readable(*place, page);
  if (error == 0 && !is_unmended_repeat(page)) return true;
  return unshare(*place, page, error != 0 ? error : EIO);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool mended = mend_fault(*info);
  errno = saved_errno;
  if (!mended) pass_on(signal, info, context);
}

// On the stack that the process's own handler asked for, since the handler that it passes on to runs there.
void install_handler() {
  page_size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  ::sigaction(SIGBUS, nullptr, &before);
  struct sigaction action{};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | (before.sa_flags & SA_ONSTACK);
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// LMDB's identity, and mutexes as LMDB makes them, shared between processes and freed when their owner dies.
bool make_header(Header& header) {
  header.fill(std::byte{0});
  std::array<unsigned, 2> identity{};
  mdb_lock_identity(&identity[0], &identity[1]);
  std::memcpy(header.data(), identity.data(), sizeof(identity));
  pthread_mutexattr_t attributes;
  pthread_mutex_t mutex;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool made = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(&mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!made) return false;
  for (const size_t offset : kMutexOffsets) std::memcpy(header.data() + offset, &mutex, sizeof(mutex));
  static_assert(kMutexOffsets[1] + sizeof(pthread_mutex_t) <= sizeof(Header));
  return true;
}

Result<void, int> os_result(int error) {
  if (error == 0) return {};
  return std::unexpected(error);
}

}  // namespace

Result<void, int> write_lock_file_header(int descriptor) {
  Header header;
  if (!make_header(header)) return std::unexpected(ENOMEM);
  const ssize_t written = ::pwrite(descriptor, header.data(), header.size(), 0);
  if (written < 0) return std::unexpected(errno);
  // Only a full disk takes part of a write this small.
  if (static_cast<size_t>(written) != header.size()) return std::unexpected(ENOSPC);
  return {};
}

LockFileGuard LockFileGuard::watch(int descriptor, std::span<std::byte> map) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);

  struct stat status{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return {};
  for (Watched& place : watched) {
    int free = -1;
    if (!place.descriptor.compare_exchange_strong(free, kTaken)) continue;
    if (!make_header(place.header)) {
      place.descriptor.store(-1);
      break;
    }
    place.length = static_cast<off_t>(map.size());
    place.map = map;
    place.device = status.st_dev;
    place.inode = status.st_ino;
    place.unshared.store(0);
    place.descriptor.store(descriptor, std::memory_order_release);
    return LockFileGuard(static_cast<int>(&place - watched.data()));
  }
  return {};
}

LockFileGuard::LockFileGuard(LockFileGuard&& other) noexcept : place_(std::exchange(other.place_, -1)) {}

LockFileGuard& LockFileGuard::operator=(LockFileGuard other) noexcept {
  std::swap(place_, other.place_);
  return *this;
}

LockFileGuard::~LockFileGuard() {
  if (place_ >= 0) watched[place_].descriptor.store(-1, std::memory_order_release);
}

std::span<const std::byte> LockFileGuard::map() const {
  if (place_ < 0) return {};
  return watched[place_].map;
}

std::optional<int> LockFileGuard::unshared() const {
  if (place_ < 0) return std::nullopt;
  const int error = watched[place_].unshared.load(std::memory_order_acquire);
  return error == 0 ? std::nullopt : std::optional(error);
}

Result<void, int> LockFileGuard::mend() const {
  if (place_ < 0) return {};
  Watched& place = watched[place_];
  const int restored = restore(place);
  if (restored == kNotThisFile) return {};
  TRY(os_result(restored));
  const int error = place.unshared.exchange(0, std::memory_order_acq_rel);
  if (error == 0) return {};
  void* const made = ::mmap(place.map.data(), place.map.size(), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_FIXED, place.descriptor.load(), 0);
  if (made != MAP_FAILED) return {};
  const int refused = errno;
  // Never a hole in the middle of LMDB's map, which would be a SIGSEGV.
  ::mmap(place.map.data(), place.map.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
         -1, 0);
  place.unshared.store(error);
  return std::unexpected(refused);
}

Result<void, int> LockFileGuard::trim() const {
  if (place_ < 0) return {};
  const Watched& place = watched[place_];
  const int descriptor = place.descriptor.load();
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(errno);
  if (status.st_size <= place.length) return {};
  while (::ftruncate(descriptor, place.length) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

}  // namespace glanth
