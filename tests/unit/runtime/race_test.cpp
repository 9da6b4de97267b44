/*
 * Checks which contender a race or a deadline lets win, and what becomes of the rest. Coroutines
 * run to their end on a fresh Loop, and a yield in a helper makes it suspend once, so that the
 * other side can begin. The index of a race's result names the winner in argument order, and an
 * empty optional from a deadline means that time ran out.
 */
#include "runtime/race.h"

#include <gmock/gmock.h>

#include <thread>

#include "runtime/channel.h"
#include "runtime/deadline.h"
#include "runtime/job.h"

namespace glanth {
namespace {

Task<Result<int>> fail_later() {
  co_await yield();
  co_return fail("refused");
}

Task<> hold(std::shared_ptr<int> /*resource*/) {
  co_await never();
}

Task<int> throw_later() {
  co_await yield();
  throw std::runtime_error("broken");
}

TEST(Race, AFailureWinsLikeAnyOutcomeAndTheLosersAreReleasedAtOnce) {
  Loop().run([]() -> Task<> {
    const auto resource = std::make_shared<int>();
    auto contest = race(hold(resource), fail_later());
    const auto first = co_await contest;
    EXPECT_EQ(std::get<1>(first).error(), "refused");
    // The race object is still alive here, so the count shows that the loser went with the win,
    // not with the race.
    EXPECT_EQ(resource.use_count(), 1);
  }());
}

TEST(Race, AReceiveThatIsNotStartedTakesNothing) {
  Loop().run([]() -> Task<> {
    const Channel<int> left;
    const Channel<int> right;
    left.send(1);
    right.send(2);
    EXPECT_EQ(std::get<0>(co_await race(left.receive(), right.receive())), 1);
    EXPECT_EQ(right.try_receive(), 2);
  }());
}

TEST(Race, NoMessageIsLostToATimerOrToAnotherChannel) {
  constexpr int kCount = 20'000;
  Loop().run([]() -> Task<> {
    const std::array channels{Channel<int>(), Channel<int>()};
    const std::jthread sender([channels] {
      for (int i = 0; i < kCount; ++i) channels[i % 2].send(i);
    });
    std::array<int, 2> expected{0, 1};
    // Channel 0 carries the even numbers and channel 1 the odd ones, so each expected value steps
    // by 2, and they end at 20000 and 20001. A lost message would break the sequence.
    while (expected != std::array{kCount, kCount + 1}) {
      const auto first = co_await race(channels[0].receive(), channels[1].receive(), sleep_for(0ms));
      if (first.index() == 2) continue;
      int& next = expected[first.index()];
      EXPECT_EQ(first.index() == 0 ? std::get<0>(first) : std::get<1>(first), next);
      next += 2;
    }
  }());
}

// Each receive finds the message just sent, so the task has no wait of its own in which a timer
// could run.
Task<> receive_for_ever(Channel<int> channel) {
  while (channel.send(1) == SendStatus::Sent) co_await channel.receive();
}

TEST(Deadline, EndsATaskThatNeverHasToWait) {
  EXPECT_FALSE(Loop().run(with_timeout(5ms, receive_for_ever(Channel<int>()))));
}

TEST(Deadline, ALimitTooLargeForTheClockIsNoLimit) {
  EXPECT_TRUE(Loop().run(with_timeout(from_millis(UINT64_MAX), sleep_for(2ms))));
}

// As a check that says goodbye before its runner's time-out ends it: its own deadline is set later.
Task<std::optional<Outcome<void>>> sleep_for_ever_until(Instant deadline) {
  // The turn lets the outer deadline be set first, though it falls due later.
  co_await yield();
  co_return co_await with_deadline(deadline, never());
}

Task<std::optional<Outcome<std::optional<Outcome<void>>>>> nested_deadlines(Duration ahead) {
  const Instant outer = from_now(3ms);
  return with_deadline(outer, sleep_for_ever_until(outer - ahead));
}

TEST(Deadline, OneJustAheadOfAnotherComesFirst) {
  for (const Duration ahead : {Duration(1ns), Duration(1us)}) {
    const auto outer = Loop().run(nested_deadlines(ahead));
    ASSERT_TRUE(outer) << ahead.count();
    // An outer value that holds an empty optional means that the inner deadline ended the wait.
    EXPECT_FALSE(*outer) << ahead.count();
  }
}

TEST(Deadline, PassesOnAnException) {
  EXPECT_THROW(Loop().run(with_timeout(1h, throw_later())), std::runtime_error);
}

Task<> sleep_on(Alarm& alarm, Instant due) {
  co_await alarm.sleep_until(due);
}

// The index of what ends first: the sleep, moved once it has begun, or a plain sleep.
Task<size_t> first_to_end(Duration set, Duration moved, Duration other) {
  Alarm alarm;
  Job sleeper(sleep_on(alarm, from_now(set)));
  // The sleep has to begin before it can be moved.
  co_await yield();
  alarm.move_to(from_now(moved));
  co_return (co_await race(sleeper.join(), sleep_for(other))).index();
}

TEST(TimerQueue, ATimerAddedAgainMovesAndLeavesNoEmptyEntry) {
  TimerQueue queue;
  TimerQueue::Timer timer;
  const Instant now = monotonic_now();
  queue.add(timer, now + 2s);
  queue.add(timer, now + 1s);
  EXPECT_EQ(queue.next_due(), now + 1s);
  EXPECT_EQ(queue.take_due(now + 3s), &timer);
  // The entry for 2 s would be past due too, so null shows that adding again replaced it.
  EXPECT_EQ(queue.take_due(now + 3s), nullptr);
  EXPECT_FALSE(queue.next_due());
}

TEST(Alarm, EndsAtTheInstantThatItWasMovedTo) {
  EXPECT_EQ(Loop().run(first_to_end(1h, 0ms, 1min)), 0U);
  EXPECT_EQ(Loop().run(first_to_end(1ms, 1h, 5ms)), 1U);
}

Task<> end_after_sleep(Instant due, Job& other) {
  co_await sleep_until(due);
  other = Job();
}

// The first sleeper to wake ends the second, which fell due in the same pass but has not run yet.
Task<> end_one_that_fell_due_too() {
  Alarm alarm;
  const Instant due = monotonic_now();
  Job second;
  const Job first(end_after_sleep(due, second));
  // Due 1 ns after the first, so one pass finds both; the first then destroys this task while its
  // wake-up is pending.
  second = Job(sleep_on(alarm, due + 1ns));
  co_await sleep_for(1ms);
}

TEST(Alarm, ASleepEndedAfterItFellDueIsNotResumed) {
  Loop().run(end_one_that_fell_due_too());
}

}  // namespace
}  // namespace glanth
