#include "daemon/schedule/loop_choice.h"

#include <gmock/gmock.h>

#include <vector>

namespace glanth {
namespace {

constexpr LoopLimits kLimits{.capacity = 100, .most = 3};

TEST(LoopChoice, NeedsLoopsForTheCostUpToTheLimit) {
  const struct {
    double cost;
    size_t loops;
  } cases[] = {{0, 1}, {100, 1}, {100.5, 2}, {250, 3}, {1e12, 3}};
  for (const auto& [cost, loops] : cases) EXPECT_EQ(loops_needed(cost, kLimits), loops) << cost;
}

TEST(LoopChoice, GivesACheckToTheLoopWithMostRoomThatIsOnTime) {
  constexpr LoopLoad late_and_empty{.cost = 0, .is_late = true};
  const struct {
    std::vector<LoopLoad> loops;
    double cost;
    std::optional<size_t> chosen;
  } cases[] = {
      {{}, 1, std::nullopt},
      {{{.cost = 60}, {.cost = 20}, {.cost = 40}}, 1, 1},
      {{late_and_empty, {.cost = 50}}, 1, 1},
      // With no room on time, a new loop, while the limit allows one.
      {{{.cost = 60}, {.cost = 70}}, 45, std::nullopt},
      {{late_and_empty, {.cost = 99.5}}, 1, std::nullopt},
      // At the limit, the one with most room that is on time, and only then a late one.
      {{{.cost = 90}, late_and_empty, {.cost = 80}}, 30, 2},
      {{{.cost = 90, .is_late = true}, late_and_empty, {.cost = 80, .is_late = true}}, 30, 1},
  };
  for (const auto& [loops, cost, chosen] : cases) {
    EXPECT_EQ(choose_loop(loops, cost, kLimits), chosen) << loops.size() << " loops, " << cost;
  }
}

}  // namespace
}  // namespace glanth
