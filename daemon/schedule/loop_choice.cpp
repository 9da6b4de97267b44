/*
 * Picks by load alone and keeps no state; a result of nothing asks the caller for another loop.
 */
#include "daemon/schedule/loop_choice.h"

#include <algorithm>
#include <cmath>

namespace glanth {
namespace {

// The least loaded of those that the filter lets through.
std::optional<size_t> least_loaded(std::span<const LoopLoad> loops, auto admits) {
  // Equal costs go to the lowest index.
  std::optional<size_t> chosen;
  for (size_t index = 0; index < loops.size(); ++index) {
    if (admits(loops[index]) && (!chosen || loops[index].cost < loops[*chosen].cost)) chosen = index;
  }
  return chosen;
}

}  // namespace

size_t loops_needed(double cost, LoopLimits limits) {
  const double most = static_cast<double>(std::max<size_t>(limits.most, 1));
  // Clamped before the cast, so a huge quotient cannot overflow. With a capacity of 100 and at
  // most 4 loops, a cost of 250 needs 3 and 1000 gets 4.
  return static_cast<size_t>(std::clamp(std::ceil(cost / limits.capacity), 1.0, most));
}

std::optional<size_t> choose_loop(std::span<const LoopLoad> loops, double cost, LoopLimits limits) {
  const auto fits = [&](const LoopLoad& loop) {
    // A check that costs more than the capacity fits nowhere.
    return !loop.is_late && loop.cost + cost <= limits.capacity;
  };
  if (const auto roomy = least_loaded(loops, fits)) return roomy;
  if (loops.size() < limits.most) return std::nullopt;
  if (const auto on_time = least_loaded(loops, [](const LoopLoad& loop) { return !loop.is_late; })) {
    return on_time;
  }
  return least_loaded(loops, [](const LoopLoad&) { return true; });
}

}  // namespace glanth
