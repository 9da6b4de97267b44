// Waits for descriptors to become ready, on epoll. Readiness is reported when it begins, not while it lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/fd.h"

namespace glanth {

struct Readiness {
  bool readable = false;
  bool writable = false;

  bool operator==(const Readiness&) const = default;
};

class Poller {
 public:
  struct Event {
    int fd;
    Readiness ready;
  };

  static IoResult<Poller> open();

  // Widens what is reported for a descriptor. Closing the descriptor ends the reports.
  IoResult<> watch(int fd, Readiness so_far, Readiness wanted);

  // Replaces `events` with all that are ready. The time-out is rounded up to the millisecond, so that one
  // wake-up serves many timers.
  void wait(std::optional<Duration> timeout, std::vector<Event>& events);

  // Ends the current or the next `wait`. Any thread may call it.
  void interrupt() const;

 private:
  Poller(Fd epoll, Fd bell) : epoll_(std::move(epoll)), bell_(std::move(bell)) {}

  Fd epoll_;
  Fd bell_;
};

}  // namespace glanth
