#include "daemon/schedule/check_loops.h"

#include <gmock/gmock.h>

#include <future>
#include <set>
#include <thread>

namespace glanth {
namespace {

SocketAddress target(uint16_t port) {
  return {*IpAddress::parse("192.0.2.1"), port};
}

// The loops that 1000 backends are seated on, sharing that cost a second.
std::set<const CheckLoop*> loops_of(CheckLoops& loops, double cost, std::deque<CheckSeat>& seats) {
  std::set<const CheckLoop*> used;
  for (uint16_t port = 1; port <= 1000; ++port)
    used.insert(&seats.emplace_back(loops.seat_for(target(port), cost / 1000)).loop());
  return used;
}

TEST(CheckLoops, StartsAsManyAsTheChecksCost) {
  const size_t most = std::min(std::thread::hardware_concurrency(), 16U);
  const struct {
    double cost_per_second;
    size_t loops;
  } cases[] = {{0, 1},
               {10'000, 1},
               {10'001, std::min<size_t>(2, most)},
               {25'000, std::min<size_t>(3, most)},
               {1e9, most}};
  for (const auto& [cost, expected] : cases) {
    const WriterChannel writer;
    CheckLoops loops(writer, std::make_shared<Pulses>());
    std::deque<CheckSeat> seats;
    loops.start_for(cost);
    EXPECT_EQ(loops_of(loops, cost, seats).size(), expected) << cost;
    // A reload that needs more loops must not move a backend to another one.
    CheckLoop& first = seats.front().loop();
    loops.start_for(1e9);
    EXPECT_EQ(&loops.seat_for(target(1), 1).loop(), &first);
  }
}

TEST(CheckLoops, StartsOneForATaskThatComesFirst) {
  const WriterChannel writer;
  CheckLoops loops(writer, std::make_shared<Pulses>());
  const CheckSeat first = loops.seat_for(target(1), 1);
  loops.start_for(1e9);
  EXPECT_EQ(&loops.seat_for(target(1), 1).loop(), &first.loop());
}

// A loop whose thread is held until the test lets it go.
class Held {
 public:
  explicit Held(const CheckLoop& loop) {
    loop.handle().post([released = released_.get_future().share()] { released.wait(); });
  }
  ~Held() { released_.set_value(); }

 private:
  std::promise<void> released_;
};

TEST(CheckLoops, GivesNoNewTargetToALateLoopButKeepsATargetOnItsOwn) {
  const WriterChannel writer;
  CheckLoops loops(writer, std::make_shared<Pulses>());
  loops.start_for(20'000);
  std::optional<CheckSeat> kept = loops.seat_for(target(2000), 1);
  CheckLoop& held_loop = kept->loop();
  {
    const Held held(held_loop);
    while (!held_loop.is_late(monotonic_now())) std::this_thread::sleep_for(10ms);
    std::deque<CheckSeat> seats;
    EXPECT_THAT(loops_of(loops, 1000, seats), testing::Not(testing::Contains(&held_loop)));
    // Its last task has not yet stopped where it runs, so another must not start elsewhere.
    kept.reset();
    EXPECT_EQ(&loops.seat_for(target(2000), 1).loop(), &held_loop);
  }
}

}  // namespace
}  // namespace glanth
