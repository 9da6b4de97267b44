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
#include <span>
#include <utility>

#include "base/file_mapping.h"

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
  // LMDB's map of the file. A fault there is the file's, whoever has given it its length back since.
  std::span<const std::byte> map;
  off_t length = 0;
  // The descriptor is closed a moment before the place is freed, when its number may be another file's.
  dev_t device = 0;
  ino_t inode = 0;
  Header header{};
};

std::array<Watched, kPlaces> watched;

// What the process had before, which it gets every SIGBUS that is not a watched file's. Read before the
// handler is installed, so that the handler never sees it unset.
struct sigaction before{};
// Set when a handler installed with SA_RESETHAND has had its one signal, after which the kernel would have
// put the default action in its place.
std::atomic<bool> before_spent{false};

// Everything from here to install_handler runs in the handler: only calls that a signal handler may make.

const Watched* watched_at(const void* address) {
  for (const Watched& place : watched) {
    if (place.descriptor.load(std::memory_order_acquire) < 0) continue;
    if (place.map.data() <= address && address < place.map.data() + place.map.size()) return &place;
  }
  return nullptr;
}

// Whether the file has its length again, whether this process gave it back or another did first.
bool restore(const Watched& place) {
  const int descriptor = place.descriptor.load(std::memory_order_acquire);
  struct stat status{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
  if (status.st_dev != place.device || status.st_ino != place.inode) return false;
  if (status.st_size >= place.length) return true;
  if (::ftruncate(descriptor, place.length) == 0) {
    ::pwrite(descriptor, place.header.data(), place.header.size(), 0);
    return true;
  }
  return ::fstat(descriptor, &status) == 0 && status.st_size >= place.length;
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

void on_bus_error(int signal, siginfo_t* info, void* context) {
  // Only a fault that the file's length explains can be made again; one that a process sent has no access.
  if (info->si_code == BUS_ADRERR) {
    const Watched* place = watched_at(info->si_addr);
    if (place != nullptr && restore(*place)) return;
  }
  pass_on(signal, info, context);
}

// On the stack that the process's own handler asked for, since the handler that it passes on to runs there.
void install_handler() {
  ::sigaction(SIGBUS, nullptr, &before);
  struct sigaction action{};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | (before.sa_flags & SA_ONSTACK);
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// Mutexes as LMDB makes them, shared between processes and freed when their owner dies. A file that has been
// cut short since LMDB read its identity gets none back, which the daemon writes before its next commit.
bool make_header(int descriptor, Header& header) {
  header.fill(std::byte{0});
  if (::pread(descriptor, header.data(), kIdentityBytes, 0) < 0) return false;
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

// LMDB maps the whole table, and no more of a longer file. A file that ends before the map's last page has
// been cut short since it was mapped, and gets the map's length back.
off_t length_to_keep(off_t length, size_t mapped) {
  const auto whole = static_cast<off_t>(mapped);
  return length > whole - ::sysconf(_SC_PAGESIZE) && length < whole ? length : whole;
}

}  // namespace

LockFileGuard LockFileGuard::watch(int descriptor) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);

  struct stat status{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return {};
  const auto map = find_file_mapping(descriptor, std::nullopt);
  if (!map) return {};
  for (Watched& place : watched) {
    int free = -1;
    if (!place.descriptor.compare_exchange_strong(free, kTaken)) continue;
    if (!make_header(descriptor, place.header)) {
      place.descriptor.store(-1);
      break;
    }
    place.length = length_to_keep(status.st_size, map->size());
    place.map = *map;
    place.device = status.st_dev;
    place.inode = status.st_ino;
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

}  // namespace glanth
