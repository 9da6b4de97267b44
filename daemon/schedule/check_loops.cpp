#include "daemon/schedule/check_loops.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace glanth {
namespace {

// Each wakes on its own and keeps its own sockets warm, so a check costs a fifth more on four loops than on
// one. But one loop falls behind at some twenty thousand checks a second on a busy machine.
constexpr double kCostPerLoop = 10'000;
constexpr size_t kMostLoops = 16;

// Often beside the heartbeat, which waits for every loop's pulse.
constexpr Duration kPulsePeriod = 100ms;

// A loop that has not turned for this long is too busy to take more checks.
constexpr Duration kLateAfter = 3 * kPulsePeriod;

}  // namespace

CheckLoop::CheckLoop(WriterChannel writer, std::shared_ptr<Pulse> pulse)
    : pulse_(pulse), outbox_(std::move(writer)), thread_("glanth-checks") {
  thread_.spawn(outbox_.run());
  thread_.spawn(beat(std::move(pulse), kPulsePeriod));
}

CheckLoop::~CheckLoop() {
  handle().post([this] { outbox_.flush(); });
}

bool CheckLoop::is_late(Instant now) const {
  return now - pulse_->last() > kLateAfter;
}

CheckLoops::CheckLoops(WriterChannel writer, std::shared_ptr<Pulses> pulses)
    : writer_(std::move(writer)),
      pulses_(std::move(pulses)),
      limits_{.capacity = kCostPerLoop,
              .most = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostLoops)} {}

void CheckLoops::start_for(double cost_per_second) {
  while (loops_.size() < loops_needed(cost_per_second, limits_) && start_loop()) {
  }
}

// The pulse joins the heartbeat only with its loop, so that one refused a thread never makes the store stale.
bool CheckLoops::start_loop() {
  auto pulse = std::make_shared<Pulse>();
  try {
    loops_.emplace_back(writer_, pulse);
  } catch (const std::system_error&) {
    // Without a first loop there is nothing to check on, and the start fails. Later ones are asked for again
    // once the refusal's bound has passed; the refusal is told of where every thread starts.
    if (loops_.empty()) throw;
    return false;
  }
  pulses_->add(std::move(pulse));
  costs_.push_back(0);
  return true;
}

CheckSeat CheckLoops::seat_for(const SocketAddress& target, double cost_per_second) {
  unpin_released();
  auto [pin, is_new] = pins_.try_emplace(target, Pin{.loop = 0, .seats = 0, .releasing = 0});
  if (is_new) pin->second.loop = loop_for_new_target(cost_per_second);
  ++pin->second.seats;
  costs_[pin->second.loop] += cost_per_second;
  return CheckSeat(*this, target, pin->second.loop, cost_per_second);
}

size_t CheckLoops::loop_for_new_target(double cost_per_second) {
  const Instant now = monotonic_now();
  std::vector<LoopLoad> loads;
  for (size_t index = 0; index < loops_.size(); ++index) {
    loads.push_back({.cost = costs_[index], .is_late = loops_[index].is_late(now)});
  }
  if (const std::optional<size_t> chosen = choose_loop(loads, cost_per_second, limits_)) return *chosen;
  if (start_loop()) return loops_.size() - 1;
  // Refused a thread, it chooses among the loops there are, as when the most that may run are running.
  return *choose_loop(loads, cost_per_second, {.capacity = limits_.capacity, .most = loops_.size()});
}

void CheckLoops::unpin_released() {
  std::vector<SocketAddress> released;
  {
    const std::scoped_lock lock(released_->mutex);
    released.swap(released_->targets);
  }
  for (const SocketAddress& target : released) {
    const auto pin = pins_.find(target);
    if (--pin->second.releasing == 0 && pin->second.seats == 0) pins_.erase(pin);
  }
}

void CheckLoops::leave(const SocketAddress& target, size_t loop, double cost_per_second) {
  costs_[loop] = std::max(costs_[loop] - cost_per_second, 0.0);
  Pin& pin = pins_.at(target);
  if (--pin.seats > 0) return;
  // The task that went last may still check the target on its loop until its stop has run there.
  ++pin.releasing;
  loops_[loop].handle().post([released = released_, target] {
    const std::scoped_lock lock(released->mutex);
    released->targets.push_back(target);
  });
}

CheckSeat::~CheckSeat() {
  if (loops_) loops_->leave(target_, loop_, cost_);
}

void CheckSeat::set_cost(double cost_per_second) {
  loops_->costs_[loop_] = std::max(loops_->costs_[loop_] - cost_ + cost_per_second, 0.0);
  cost_ = cost_per_second;
}

}  // namespace glanth
