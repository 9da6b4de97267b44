/*
 * Checks that the oldest beat is that of a loop whose thread is blocked, while another loop goes
 * on beating. Two latches order the steps: one tells the test that the loop is stuck, the other
 * frees it.
 */
#include "runtime/pulse.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <latch>

#include "runtime/loop_thread.h"

namespace glanth {
namespace {

TEST(Pulses, GiveTheLastBeatOfTheLoopThatHasGoneLongestWithoutOne) {
  Pulses pulses;
  EXPECT_FALSE(pulses.oldest());

  const auto turning = std::make_shared<Pulse>();
  const auto held = std::make_shared<Pulse>();
  pulses.add(turning);
  pulses.add(held);
  const LoopThread beating("pulse-test");
  beating.spawn(beat(turning, 1ms));
  std::latch stopped(1);
  std::latch released(1);
  // Declared after the latches that its posted function uses, so it is destroyed before them.
  const LoopThread stuck("pulse-test");
  stuck.spawn(beat(held, 1ms));
  stuck.handle().post([&] {
    stopped.count_down();
    released.wait();
  });
  stopped.wait();

  const pid_t stuck_thread = held->thread();
  ::usleep(50'000);
  const Beat oldest = pulses.oldest().value();
  EXPECT_EQ(oldest.thread, stuck_thread);
  EXPECT_GE(monotonic_now() - oldest.at, 50ms);
  EXPECT_GT(turning->last(), oldest.at);

  released.count_down();
  while (monotonic_now() - held->last() > 20ms) ::usleep(1000);
  EXPECT_NE(turning->thread(), stuck_thread);
}

}  // namespace
}  // namespace glanth
