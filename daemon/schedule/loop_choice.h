// How many check loops the checks need, and which loop takes a new one: decided from what each loop carries,
// so that it can be tried without threads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace glanth {

// Costs are per second, in checks that only connect (`Checker::loop_cost`).
struct LoopLimits {
  double capacity = 0;  // What one loop carries with room to spare.
  size_t most = 1;
};

struct LoopLoad {
  double cost = 0;       // Of the checks that it has.
  bool is_late = false;  // It has not turned of late.
};

// At least one, and never more than the limit.
size_t loops_needed(double cost, LoopLimits limits);

// The loop with the most room among those that are on time and have room for the check; failing that, a new
// loop while there may be more (nothing); failing that, the one with the most room that is on time, or of
// all.
std::optional<size_t> choose_loop(std::span<const LoopLoad> loops, double cost, LoopLimits limits);

}  // namespace glanth
