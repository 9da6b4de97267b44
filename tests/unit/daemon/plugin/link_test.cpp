/*
 * Plays both sides of a PluginLink: ask queues requests, a writer job or next_lines takes them out
 * as JSON lines, and deliver hands in answers. One loop runs it all, so the writer moves only
 * while a test is inside loop.run. The tests use this to choose whether a request is still queued
 * or already written when it is given up, which settles whether it counts as unanswered, as unsent
 * or not at all.
 */
#include "daemon/plugin/link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "daemon/plugin/streams.h"
#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

class PluginLinkTest : public testing::Test {
 protected:
  PluginLinkTest() { link.open(); }

  // Nothing if the request was queued; it is then given up at once.
  std::optional<NoAnswer> abandon(Duration budget) {
    // With no time to wait, the timeout wins unless ask answers at once, and the only answer
    // expected then is a refusal.
    const auto answer = loop.run(with_timeout(0s, link.ask(request, budget)));
    return answer ? std::optional(answer->error()) : std::nullopt;
  }

  bool is_unresponsive() { return loop.run(with_timeout(0s, link.wait_until_unresponsive())).has_value(); }

  Loop loop;
  PluginLink link;
  Request::Validate request;
};

TEST_F(PluginLinkTest, IsBusyWhenItsQueueIsFullBehindAFullPipeOrALateWriter) {
  Pipe pipe = make_pipe().value();
  ASSERT_TRUE(set_non_blocking(pipe.write_end));
  AsyncFd input(std::move(pipe.write_end));
  request.options.emplace("padding", std::string(100, 'x'));

  // The writer has not had its turn yet, as when the control loop is occupied.
  size_t accepted = 0;
  // A request given up with budget left keeps its place in the queue, so these fill it.
  for (; accepted < PluginLink::kQueueCapacity; ++accepted) ASSERT_EQ(abandon(1h), std::nullopt);
  EXPECT_EQ(abandon(1h), NoAnswer::Busy);
  const Job writer(plugin_stdin_writer(input, link));
  while (abandon(1h) == std::nullopt) ASSERT_LT(++accepted, 100'000);
  EXPECT_EQ(abandon(1h), NoAnswer::Busy);
  EXPECT_FALSE(is_unresponsive()) << "a request that is given up early does not count";

  std::string piped(1 << 20, '\0');
  ASSERT_GT(::read(pipe.read_end.get(), piped.data(), piped.size()), 0);
  // Beyond the whole lines in the pipe and a full queue there is one more request, which the
  // writer has taken but could not finish writing.
  EXPECT_EQ(accepted, std::ranges::count(piped, '\n') + 1 + PluginLink::kQueueCapacity);
  // Gives the writer a turn to use the room in the pipe, which frees a place in the queue.
  loop.run(sleep_for(0s));
  EXPECT_EQ(abandon(1h), std::nullopt);
}

TEST_F(PluginLinkTest, CountsOnlyUnansweredRequestsInARow) {
  Pipe pipe = make_pipe().value();
  AsyncFd input(std::move(pipe.write_end));
  const Job writer(plugin_stdin_writer(input, link));
  // Given up once the writer has had a turn, when its line is in the pipe.
  const auto go_unanswered = [this] { loop.run(with_timeout(10ms, link.ask(request, 0s))); };

  go_unanswered();
  go_unanswered();
  // Nobody waits for this answer any more, hence false, but it still sets the count back to zero.
  // Two more unanswered requests are then too few, and the third in a row is enough.
  EXPECT_FALSE(link.deliver(1, Response::Validate()));
  go_unanswered();
  go_unanswered();
  EXPECT_FALSE(is_unresponsive());
  go_unanswered();
  EXPECT_TRUE(is_unresponsive());
  EXPECT_FALSE(link.deliver(1, Response::Validate()));
  EXPECT_FALSE(is_unresponsive()) << "an answer since shows that it has not stopped";
  go_unanswered();
  go_unanswered();
  go_unanswered();
  link.close();
  link.open();
  EXPECT_FALSE(is_unresponsive());
  EXPECT_EQ(link.take_unsent(), 0);
}

TEST_F(PluginLinkTest, HoldsNoRequestThatItDidNotSendAgainstThePlugin) {
  // No writer runs, so these expire in the queue. They show that the link is behind, not that the
  // plugin is silent, and take_unsent counts them once.
  for (int i = 0; i < 5; ++i) abandon(0s);
  EXPECT_FALSE(is_unresponsive());
  EXPECT_TRUE(loop.run(with_timeout(0s, link.wait_until_behind())));
  EXPECT_EQ(link.take_unsent(), 5);
  EXPECT_EQ(link.take_unsent(), 0);
}

// Overdue at once, as are the validations that a load abandons when it ends.
Task<> ask_until_unwanted(PluginLink& link, Wakeup unwanted) {
  // The pointer is to this coroutine's own copy, which lives as long as the ask does; a notify on
  // the caller's copy reaches it.
  std::ignore = co_await link.ask(Request::Validate(), 0s, &unwanted);
}

Task<> let_go_once_written(PluginLink& link) {
  const Wakeup unwanted;
  Job asking(ask_until_unwanted(link, unwanted));
  co_await sleep_for(10ms);
  unwanted.notify();
  co_await asking.join();
}

TEST_F(PluginLinkTest, ARequestThatIsNoLongerWantedIsNeitherHeldAgainstThePluginNorWritten) {
  {
    Pipe pipe = make_pipe().value();
    AsyncFd input(std::move(pipe.write_end));
    const Job writer(plugin_stdin_writer(input, link));
    // Four in a row, where three unanswered ones would make the link unresponsive.
    for (int i = 0; i < 4; ++i) loop.run(let_go_once_written(link));
    EXPECT_FALSE(is_unresponsive());
    EXPECT_EQ(link.take_unsent(), 0);
    std::string piped(1 << 16, '\0');
    // The four lines prove that the requests were written, so it is not for want of sending that
    // none was counted.
    EXPECT_EQ(
        std::ranges::count(piped.substr(0, ::read(pipe.read_end.get(), piped.data(), piped.size())), '\n'),
        4);
  }

  // Given up before the writer's turn, one in the middle of the queue.
  const Wakeup first_unwanted, last_unwanted;
  Job first(ask_until_unwanted(link, first_unwanted));
  // Lets the job queue its request before the next one, so that the ids follow the order here.
  loop.run(sleep_for(0s));
  abandon(1h);
  Job last(ask_until_unwanted(link, last_unwanted));
  loop.run(sleep_for(0s));
  first_unwanted.notify();
  last_unwanted.notify();
  loop.run(first.join());
  loop.run(last.join());
  link.refuse_requests();
  // Ids 1 to 4 were used above, and 5 and 7 were withdrawn from the queue. Id 6 was given up
  // without a wakeup, so it is still written.
  EXPECT_EQ(loop.run(link.next_lines()), "{\"type\":\"validate\",\"id\":6,\"options\":{}}\n");
  EXPECT_EQ(loop.run(link.next_lines()), std::nullopt);
}

TEST_F(PluginLinkTest, GivesANewProcessNewIdsAndNoOldRequests) {
  abandon(1h);
  link.close();
  EXPECT_EQ(abandon(1h), NoAnswer::Unavailable);
  link.open();
  abandon(1h);
  link.refuse_requests();
  // Closing dropped request 1, and the one refused while closed used no id. The ids go on after a
  // reopening, so a late answer to an old request cannot match a new one.
  EXPECT_EQ(loop.run(link.next_lines()), "{\"type\":\"validate\",\"id\":2,\"options\":{}}\n");
  EXPECT_EQ(loop.run(link.next_lines()), std::nullopt);
}

}  // namespace
}  // namespace glanth
