#include "daemon/schedule/check_loops.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>

namespace glanth {
namespace {

// How many loops the tasks of many backends are spread over.
size_t loops_in_use(CheckLoops& loops) {
  std::set<const CheckLoop*> used;
  for (uint16_t port = 1; port <= 1000; ++port)
    used.insert(&loops.loop_for({*IpAddress::parse("192.0.2.1"), port}));
  return used.size();
}

TEST(CheckLoops, StartsAsFewAsTheFirstConfigurationNeeds) {
  const size_t most = std::min(std::thread::hardware_concurrency(), 4U);
  const struct {
    double checks_per_second;
    size_t loops;
  } cases[] = {{0, 1},
               {10'000, 1},
               {10'001, std::min<size_t>(2, most)},
               {25'000, std::min<size_t>(3, most)},
               {1e9, most}};
  for (const auto& [rate, expected] : cases) {
    const WriterChannel writer;
    CheckLoops loops(writer, std::make_shared<Pulses>());
    loops.start_for(rate);
    loops.start_for(1e9);  // A reload must not move a backend to another loop.
    EXPECT_EQ(loops_in_use(loops), expected) << rate;
  }
}

TEST(CheckLoops, StartsOneForATaskThatComesFirst) {
  const WriterChannel writer;
  CheckLoops loops(writer, std::make_shared<Pulses>());
  const SocketAddress target{*IpAddress::parse("192.0.2.1"), 80};
  CheckLoop& first = loops.loop_for(target);
  loops.start_for(1e9);
  EXPECT_EQ(&loops.loop_for(target), &first);
  EXPECT_EQ(loops_in_use(loops), 1);
}

}  // namespace
}  // namespace glanth
