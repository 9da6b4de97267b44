/*
 * Runs the peer task and the secret reader on a real event loop and real time, with UDP on the
 * loopback address. Tests turn the loop through eventually(), which polls a condition, mostly for
 * a line in the log.
 */
#include "daemon/peers/task.h"

#include <future>
#include <stdexcept>

#include "runtime/deadline.h"
#include "runtime/socket.h"
#include "tests/unit/daemon/peers/simulated_group.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

class PeerTaskTest : public testing::Test {
 protected:
  // Turns the loop until the condition holds.
  bool eventually(const std::function<bool()>& condition) {
    // Only bounds a test that would otherwise hang; a condition that holds ends the wait at the
    // next poll.
    const Instant deadline = from_now(60s);
    while (!condition()) {
      if (monotonic_now() > deadline) return false;
      loop.run(sleep_for(10ms));
    }
    return true;
  }

  bool eventually_logs(std::string_view text) {
    return eventually([&] {
      // Each poll takes the log, so lines must be awaited in the order in which they are logged,
      // and a line taken along with an awaited one is lost.
      return std::ranges::any_of(log.take(), [text](const std::string& line) { return line.contains(text); });
    });
  }

  CapturedLog log;
  TempDir directory;
  Loop loop;
  std::string secret_file = directory.write("secret", std::string(32, 'a'));
};

SocketAddress unused_address() {
  // Port 0 lets the kernel choose a free port.
  const Fd probe = bind_socket(Transport::Udp, SocketAddress::parse("127.0.0.1:0").value()).value();
  return local_address(probe.get()).value();
}

TEST_F(PeerTaskTest, ATaskThatFailsShowsNoMemberAsLive) {
  Config config{.store = {.path = directory.path("store")}};
  const std::vector members{unused_address(), unused_address()};
  config.peers = {.listen = members[0], .members = members, .secret_file = secret_file};
  const auto other = PeerTask::spawn(config, [](const std::string&) {}).value();

  // Declared before the task whose callback writes to it, so that it outlives that task.
  std::string published;
  config.peers->listen = members[1];
  const auto failing = PeerTask::spawn(config, [&published](std::string json) {
                         // The first state with a live member, which needs a heartbeat from the
                         // other task, makes the callback fail. The state kept in `published` is
                         // thus one without a live member.
                         if (json.contains(R"("live":true)")) throw std::runtime_error("broken");
                         published = std::move(json);
                       }).value();
  ASSERT_TRUE(eventually_logs("ERROR glanth_daemon::peers::task: the peer task stopped: broken"));
  EXPECT_TRUE(published.contains(R"("live":false)"));
  EXPECT_FALSE(failing->link()->stats.members().live.at(members[0]));
  EXPECT_EQ(failing->link()->queue.send(PeerDown{}), SendStatus::Closed);
}

TEST_F(PeerTaskTest, AReadThatHangsIsWaitedForAloneAndTakesEffectWhenItEnds) {
  std::promise<std::string> answer;
  // The read owns its counter and its share of the future, so it does not depend on the locals of
  // the test while it blocks.
  const auto reads = std::make_shared<std::atomic<int>>();
  const auto hang = [reads,
                     answered = answer.get_future().share()](const std::string&) -> Result<SecretBytes> {
    ++*reads;
    return SecretBytes(answered.get());
  };
  PeerSecrets secrets(secret_of('a'));
  // The directory does not exist, so the record cannot be written. The warning about the next
  // start follows from that, while the new secret is used all the same.
  RecordKeeper record(directory.path("missing/record"));
  SecretReader reader(secrets, record, hang);
  reader.follow(secret_file);
  EXPECT_TRUE(eventually_logs("peers.secret_file: the read has not finished after"));
  // No second read was started while the first one hung.
  EXPECT_EQ(*reads, 1);

  answer.set_value(std::string(32, 'b'));
  EXPECT_TRUE(eventually_logs("previous_secret_file is ignored at the next start"));
  EXPECT_EQ(secrets.current().bytes(), secret_of('b').bytes());
}

}  // namespace
}  // namespace glanth
