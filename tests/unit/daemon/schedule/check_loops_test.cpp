#include "daemon/schedule/check_loops.h"

#include <gmock/gmock.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "daemon/log/thread_refusals.h"
#include "runtime/thread_start.h"
#include "tests/unit/support/captured_log.h"

namespace glanth {
namespace {

SocketAddress target(uint16_t port) {
  return {*IpAddress::parse("192.0.2.1"), port};
}

// Seats 1000 backends from that port on, sharing that cost a second, and gives the loop of each.
std::vector<const CheckLoop*> seat_many(CheckLoops& loops, uint16_t first, double cost,
                                        std::deque<CheckSeat>& seats) {
  std::vector<const CheckLoop*> placed;
  for (uint16_t port = first; port < first + 1000; ++port)
    placed.push_back(&seats.emplace_back(loops.seat_for(target(port), cost / 1000)).loop());
  return placed;
}

size_t loops_in_use(const std::deque<CheckSeat>& seats) {
  std::set<const CheckLoop*> used;
  for (const CheckSeat& seat : seats) used.insert(&seat.loop());
  return used.size();
}

TEST(CheckLoops, StartsAsManyAsTheChecksCostAndAReloadThoseThatItLacks) {
  const size_t most = std::min(std::thread::hardware_concurrency(), 16U);
  const auto at_most = [&](size_t loops) { return std::min(loops, most); };
  const struct {
    double cost_per_second;
    size_t loops;
    double reloaded;  // What the configuration of a reload costs a second.
    size_t loops_after;
  } cases[] = {{0, 1, 10'001, 2},      {10'000, 1, 25'000, 3}, {10'001, 2, 0, 2},
               {25'000, 3, 10'000, 3}, {25'000, 3, 1e9, 16},   {1e9, 16, 0, 16}};
  for (const auto& [cost, first_loops, reloaded, loops_after] : cases) {
    const WriterChannel writer;
    CheckLoops loops(writer, std::make_shared<Pulses>());
    std::deque<CheckSeat> seats;
    loops.start_for(cost);
    const std::vector<const CheckLoop*> placed = seat_many(loops, 1, cost, seats);
    EXPECT_EQ(loops_in_use(seats), at_most(first_loops)) << cost;

    // Backends that cost next to nothing go to the emptiest loops first, so they show every loop there is.
    loops.start_for(reloaded);
    seat_many(loops, 1001, 1, seats);
    EXPECT_EQ(loops_in_use(seats), at_most(loops_after)) << cost << " then " << reloaded;
    // A backend that a task still checks keeps its loop, and so its checker's connections keep their thread.
    size_t moved = 0;
    for (uint16_t port = 1; port <= 1000; ++port)
      moved += &seats.emplace_back(loops.seat_for(target(port), 0)).loop() != placed[port - 1];
    EXPECT_EQ(moved, 0) << cost << " then " << reloaded;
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
    EXPECT_THAT(seat_many(loops, 1, 1000, seats), testing::Not(testing::Contains(&held_loop)));
    // Its last task has not yet stopped where it runs, so another must not start elsewhere.
    kept.reset();
    EXPECT_EQ(&loops.seat_for(target(2000), 1).loop(), &held_loop);
  }
}

// Refused a thread, it seats the checks on the loops it has, and starts more once it may. The daemon's log
// says so once, in the words that every refusal has.
TEST(CheckLoops, GoesOnWithTheLoopsThereAreWhileThreadsAreRefused) {
  ASSERT_GE(std::thread::hardware_concurrency(), 2U) << "one processor has room for one loop only";
  CapturedLog log;
  log_thread_refusals();
  const WriterChannel writer;
  CheckLoops loops(writer, std::make_shared<Pulses>());
  std::deque<CheckSeat> seats;
  loops.start_for(1);
  refuse_threads_in_tests(true);
  seat_many(loops, 1, 100'000, seats);
  refuse_threads_in_tests(false);
  EXPECT_EQ(loops_in_use(seats), 1);
  EXPECT_THAT(log.take(),
              testing::ElementsAre(testing::AllOf(
                  testing::HasSubstr("WARN glanth_daemon::threads: the system refuses new threads"),
                  testing::HasSubstr("Resource temporarily unavailable (os error 11) (for a loop)"))));
  seat_many(loops, 1001, 100'000, seats);
  EXPECT_GT(loops_in_use(seats), 1);
  set_thread_refusal_notice(nullptr);
}

}  // namespace
}  // namespace glanth
