// The threads on which the check tasks run, and which of them each task runs on. CheckLoops and its seats
// belong to the control loop.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <deque>
#include <mutex>
#include <vector>

#include "base/address.h"
#include "daemon/schedule/loop_choice.h"
#include "daemon/schedule/report_outbox.h"
#include "runtime/loop_thread.h"
#include "runtime/pulse.h"

namespace glanth {

class CheckLoop {
 public:
  // The pulse beats on the loop, so that others can tell that it turns.
  CheckLoop(WriterChannel writer, std::shared_ptr<Pulse> pulse);

  // Runs what was posted, hands the writer the results that it still holds, and waits for the thread.
  ~CheckLoop();

  const LoopHandle& handle() const { return thread_.handle(); }

  // For the tasks on this loop.
  ReportOutbox& outbox() { return outbox_; }

  bool is_late(Instant now) const;

 private:
  std::shared_ptr<const Pulse> pulse_;
  ReportOutbox outbox_;
  LoopThread thread_;
};

class CheckSeat;

class CheckLoops {
 public:
  // Each loop adds its pulse to these.
  CheckLoops(WriterChannel writer, std::shared_ptr<Pulses> pulses);

  // Starts loops until there are as many as checks of that cost a second need; it never stops one, since a
  // connection that a checker keeps must stay on its loop. Throws when the system refuses a thread.
  void start_for(double cost_per_second);

  // A place for a task that checks the target at that cost a second. A target that has a loop keeps it, for
  // as long as a task that checks it may still run there. Starts a loop when all are full or late.
  CheckSeat seat_for(const SocketAddress& target, double cost_per_second);

 private:
  friend class CheckSeat;

  struct Pin {
    size_t loop;
    size_t seats;
    size_t releasing;  // Posted to the loop when the seats fell to 0, and not yet back.
  };

  // Targets whose last seat has gone, once their loop has run what came before: the loop adds to it.
  struct Released {
    std::mutex mutex;
    std::vector<SocketAddress> targets;
  };

  // Fails only when the system refuses a thread, and then leaves the loops as they were.
  bool start_loop();
  size_t loop_for_new_target(double cost_per_second);
  void unpin_released();
  void leave(const SocketAddress& target, size_t loop, double cost_per_second);

  WriterChannel writer_;
  std::shared_ptr<Pulses> pulses_;
  LoopLimits limits_;
  std::deque<CheckLoop> loops_;
  std::vector<double> costs_;  // Of each loop's seats.
  boost::unordered_flat_map<SocketAddress, Pin, std::hash<SocketAddress>> pins_;
  std::shared_ptr<Released> released_ = std::make_shared<Released>();
};

// One task's place on a loop, and its share of the loop's cost.
class CheckSeat {
 public:
  CheckSeat(CheckSeat&& other) noexcept
      : loops_(std::exchange(other.loops_, nullptr)),
        target_(other.target_),
        loop_(other.loop_),
        cost_(other.cost_) {}
  CheckSeat& operator=(CheckSeat&&) = delete;

  // Lets the target go to another loop once this one has run what was posted to it before.
  ~CheckSeat();

  CheckLoop& loop() const { return loops_->loops_[loop_]; }

  // When the task's interval changes.
  void set_cost(double cost_per_second);

 private:
  friend class CheckLoops;

  CheckSeat(CheckLoops& loops, SocketAddress target, size_t loop, double cost_per_second)
      : loops_(&loops), target_(target), loop_(loop), cost_(cost_per_second) {}

  CheckLoops* loops_;  // Null once moved from.
  SocketAddress target_;
  size_t loop_;
  double cost_;
};

}  // namespace glanth
