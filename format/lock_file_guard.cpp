#include "format/lock_file_guard.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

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
constexpr size_t kIdentityBytes = 8;
constexpr std::array kMutexOffsets{size_t{8}, size_t{64}};

struct Watched {
  std::atomic<int> descriptor{-1};
  std::atomic<off_t> length{0};
  // The descriptor is closed a moment before the place is freed, when its number may be another file's.
  dev_t device = 0;
  ino_t inode = 0;
  Header header{};
};

std::array<Watched, kPlaces> watched;
struct sigaction before{};

// Only calls that a signal handler may make.
bool restore_truncated() {
  bool restored = false;
  for (Watched& place : watched) {
    const int descriptor = place.descriptor.load(std::memory_order_acquire);
    struct stat status{};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) continue;
    if (status.st_dev != place.device || status.st_ino != place.inode) continue;
    const off_t length = place.length.load(std::memory_order_relaxed);
    if (status.st_size >= length || ::ftruncate(descriptor, length) != 0) continue;
    ::pwrite(descriptor, place.header.data(), place.header.size(), 0);
    restored = true;
  }
  return restored;
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  // One that a process sent has no access to make again.
  const bool sent = info->si_code <= 0;
  if (!sent && restore_truncated()) return;
  if ((before.sa_flags & SA_SIGINFO) != 0) return before.sa_sigaction(signal, info, context);
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) return before.sa_handler(signal);
  if (sent && before.sa_handler == SIG_IGN) return;
  // Returning makes the same access again, which the default action now ends; a sent one is sent again.
  ::signal(SIGBUS, SIG_DFL);
  if (sent) ::raise(SIGBUS);
}

void install_handler() {
  struct sigaction action{};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &before);
}

// Mutexes as LMDB makes them, shared between processes and freed when their owner dies.
bool make_header(int descriptor, Header& header) {
  header.fill(std::byte{0});
  if (::pread(descriptor, header.data(), kIdentityBytes, 0) != kIdentityBytes) return false;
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

}  // namespace

LockFileGuard LockFileGuard::watch(int descriptor) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);

  struct stat status{};
  if (descriptor < 0) return {};
  if (::fstat(descriptor, &status) == 0) {
    for (Watched& place : watched) {
      int free = -1;
      if (!place.descriptor.compare_exchange_strong(free, kTaken)) continue;
      if (!make_header(descriptor, place.header)) {
        place.descriptor.store(-1);
        break;
      }
      place.length.store(status.st_size, std::memory_order_relaxed);
      place.device = status.st_dev;
      place.inode = status.st_ino;
      place.descriptor.store(descriptor, std::memory_order_release);
      return LockFileGuard(static_cast<int>(&place - watched.data()));
    }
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

}  // namespace glanth
