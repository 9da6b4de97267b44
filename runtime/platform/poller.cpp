/*
 * Wraps an edge-triggered epoll instance and an eventfd, the bell, which open() registers so that
 * interrupt() can end a wait. wait() gathers events in batches and leaves out the bell's own.
 */
#include "runtime/platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>

namespace glanth {
namespace {

constexpr int kBatchSize = 256;

// A batch is asked for again while it comes back full, but busy descriptors must not hold the loop for ever.
constexpr int kMostBatches = 256;

int whole_millis(std::optional<Duration> timeout) {
  if (!timeout) return -1;
  // Rounding 200 µs down would give 0, and the loop would spin until the timer was due.
  return saturating_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*timeout).count());
}

}  // namespace

IoResult<Poller> Poller::open() {
  TRY_ASSIGN(Fd epoll, Fd::adopt(::epoll_create1(EPOLL_CLOEXEC)));
  TRY_ASSIGN(Fd bell, Fd::adopt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  Poller poller(std::move(epoll), std::move(bell));
  TRY(poller.watch(poller.bell_.get(), {}, {.readable = true}));
  return poller;
}

IoResult<> Poller::watch(int fd, Readiness so_far, Readiness wanted) {
  epoll_event event{.events = EPOLLET, .data = {.fd = fd}};
  if (wanted.readable) event.events |= EPOLLIN;
  if (wanted.writable) event.events |= EPOLLOUT;
  // An empty `so_far` means that epoll does not know the descriptor yet. A modification replaces
  // the old mask, so `wanted` must repeat what is still needed.
  const int operation = so_far == Readiness{} ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll_.get(), operation, fd, &event) != 0) return fail_errno();
  return {};
}

void Poller::wait(std::optional<Duration> timeout, std::vector<Event>& events) {
  events.clear();
  std::array<epoll_event, kBatchSize> batch;
  for (int round = 0; round < kMostBatches; ++round) {
    const int count =
        ::epoll_wait(epoll_.get(), batch.data(), kBatchSize, round == 0 ? whole_millis(timeout) : 0);
    for (int i = 0; i < count; ++i) {
      const int fd = batch[i].data.fd;
      const uint32_t flags = batch[i].events;
      if (fd == bell_.get()) continue;
      // An error or hang-up counts as both, so that readers and writers alike wake and meet it in
      // their own calls.
      const bool ended = (flags & (EPOLLERR | EPOLLHUP)) != 0;
      events.push_back({fd, {ended || (flags & EPOLLIN) != 0, ended || (flags & EPOLLOUT) != 0}});
    }
    // With 300 ready, the rounds bring 256 and 44, and the second ends the wait. A failed call
    // gives -1 and ends it too.
    if (count < kBatchSize) return;
  }
}

void Poller::interrupt() const {
  // Every write is a new edge, so the counter is never read.
  ::eventfd_write(bell_.get(), 1);
}

}  // namespace glanth
