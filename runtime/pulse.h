// When each of some loops last turned, for other threads to read. A loop that has stopped turning, whatever
// holds it, leaves its pulse behind.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "runtime/task.h"

namespace glanth {

// One loop's.
class Pulse {
 public:
  Pulse() : last_(monotonic_now()) {}

  Instant last() const { return last_.load(std::memory_order_relaxed); }

  // The thread that turns the loop, as the system names it: 0 until the first beat.
  pid_t thread() const { return thread_.load(std::memory_order_relaxed); }

 private:
  friend Task<> beat(std::shared_ptr<Pulse> pulse, Duration period);

  std::atomic<Instant> last_;
  std::atomic<pid_t> thread_ = 0;
};

// Runs on the loop that the pulse stands for, for ever.
Task<> beat(std::shared_ptr<Pulse> pulse, Duration period);

struct Beat {
  Instant at;
  pid_t thread;
};

// Any thread may add to it and ask it.
class Pulses {
 public:
  void add(std::shared_ptr<const Pulse> pulse);

  // The last beat of the loop that has gone longest without one, if there is any loop.
  std::optional<Beat> oldest() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Pulse>> pulses_;
};

}  // namespace glanth
