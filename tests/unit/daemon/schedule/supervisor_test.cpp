/*
 * Runs a CheckSupervisor against a fake checker and plays the part of the state writer by reading
 * its channel. Each test reconciles a config, reads the generations given to the backends, and
 * then waits for what the checker was asked or what the supervisor sent. Generations are the key
 * to the results: a task that is kept keeps its number, and a new or restarted one gets the next
 * unused number.
 */
#include "daemon/schedule/supervisor.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "runtime/deadline.h"
#include "tests/unit/support/captured_log.h"

namespace glanth {
namespace {

using testing::ElementsAre;

// An upper limit for things that should happen soon, so that a failure ends the test instead of
// hanging it.
constexpr Duration kPatience = 60s;

SocketAddress address(uint16_t port) {
  return {*IpAddress::parse("192.0.2.1"), port};
}

// Passes every check, unless it is broken.
struct FakeChecker : Checker {
  Task<CheckOutcome> check_once(CheckRequest request) override {
    // Thrown before anything is sent, so a broken checker ends its task and leaves no trace in
    // `checked`.
    if (is_broken) throw std::runtime_error("broken");
    checked.send(request.target);
    co_return {};
  }

  void forget_backend(const SocketAddress& target) override { forgotten.send(target); }

  std::atomic<bool> is_broken = false;
  Channel<SocketAddress> checked;
  Channel<SocketAddress> forgotten;
};

class Supervisor : public testing::Test {
 protected:
  // Reconciles one service, and gives the generations of its backends.
  std::vector<uint64_t> configure(SharedChecker with, std::string identity, std::vector<uint16_t> ports) {
    ServiceConfig service{.name = "web",
                          .settings = settings,
                          .checker_identity = std::move(identity),
                          .checker = std::move(with)};
    for (const uint16_t port : ports) service.backends.push_back({address(port).to_string(), address(port)});
    supervisor->reconcile_checks(std::make_shared<Config>(Config{.services = {service}}));
    return next_message<ServicesChanged>().plans.at(0).generations;
  }

  template <typename T, typename Queue>
  T receive(const Channel<T, Queue>& channel) {
    return loop.run(with_timeout(kPatience, channel.receive())).value().value();
  }

  // Passes over messages of other kinds.
  template <typename Message>
  Message next_message() {
    // Messages passed over are lost, so a test must ask for kinds in the order in which they are
    // sent.
    while (true) {
      WriterMessage message = receive(writer);
      if (auto* wanted = std::get_if<Message>(&message)) return std::move(*wanted);
    }
  }

  CheckTaskRestarted sweep_until_restart(Instant now) {
    // A task ends in its own time, so the sweep is repeated by the real clock. The back-off sees
    // only `now`, which stays the same for every sweep.
    for (const Instant limit = from_now(kPatience); monotonic_now() < limit; loop.run(sleep_for(1ms))) {
      supervisor->restart_ended_tasks(now);
      // Another kind of message makes std::get throw, so nothing else may be waiting in the
      // channel.
      if (const auto message = writer.try_receive()) return std::get<CheckTaskRestarted>(*message);
    }
    throw std::runtime_error("no task was restarted");
  }

  Loop loop;
  CapturedLog log;
  WriterChannel writer;
  // One pass makes a backend healthy, and its next check is then about a day away, so a task
  // normally checks once in a test.
  ServiceSettings settings{.interval = 24h, .rise = 1};
  std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
  // Declared last and so destroyed first, before the channel that it was given.
  std::optional<CheckSupervisor> supervisor{writer};
};

TEST_F(Supervisor, KeepsTheTasksAndTheCheckerOfAnUnchangedDefinition) {
  EXPECT_THAT(configure(checker, "tcp", {1, 2}), ElementsAre(1, 2));
  // Both first checks are taken out here, or they would be received in place of the one of port 3
  // below.
  receive(checker->checked);
  receive(checker->checked);

  const auto unused = std::make_shared<FakeChecker>();
  settings.fall = 9;
  // The identity is still "tcp", so the new checker is ignored and port 2 keeps its task, although
  // fall has changed. Only port 3 gets a new number.
  EXPECT_THAT(configure(unused, "tcp", {3, 2}), ElementsAre(3, 2));
  EXPECT_EQ(receive(checker->forgotten), address(1));
  EXPECT_EQ(receive(checker->checked), address(3));

  // Port 1 was dropped in between, so it returns as 4 and not as 1.
  EXPECT_THAT(configure(unused, "tcp", {1, 2}), ElementsAre(4, 2));
  EXPECT_EQ(receive(checker->checked), address(1));
  EXPECT_FALSE(unused->checked.try_receive());
}

TEST_F(Supervisor, ReplacesTheTasksAndTheCheckerOfAChangedDefinition) {
  configure(checker, "tcp", {1});
  const auto successor = std::make_shared<FakeChecker>();
  EXPECT_THAT(configure(successor, "http", {1}), ElementsAre(2));
  EXPECT_EQ(receive(successor->checked), address(1));
}

TEST_F(Supervisor, HandsOverTheLastResultsWhenItEnds) {
  // With 100 passes needed, the one pass received below leaves the state unknown.
  settings.rise = 100;
  configure(checker, "tcp", {1});
  receive(checker->checked);
  supervisor.reset();
  // Does not wait: the results must be in the channel by the time the destructor returns.
  EXPECT_EQ(std::get<CheckReports>(writer.try_receive().value()).at(0).state, HealthState::Unknown);
}

TEST_F(Supervisor, RestartsATaskThatFailedAsTheBackOffAllows) {
  checker->is_broken = true;
  configure(checker, "tcp", {1});
  const Instant start = monotonic_now();
  EXPECT_EQ(sweep_until_restart(start).generation, 2);

  // The back-off outlasts a reload.
  EXPECT_THAT(configure(checker, "tcp", {1}), ElementsAre(2));
  // The first restart asks for a pause of 1 s, so this is the earliest time for the second. Had
  // the reload cleared the back-off, the log would say restart 1.
  const CheckTaskRestarted second = sweep_until_restart(start + 1s);
  EXPECT_EQ(second.ended_generation, 2);
  EXPECT_EQ(second.generation, 3);
  EXPECT_THAT(log.take(),
              testing::Contains("ERROR glanth_daemon::supervisor: check task of backend 192.0.2.1:1 of web "
                                "stopped; starting it again from unknown (restart 2; the next one no sooner "
                                "than 2s after this)"));
}

}  // namespace
}  // namespace glanth
