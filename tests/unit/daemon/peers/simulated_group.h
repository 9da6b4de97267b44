// A whole peer group in one process, on a clock and a network that the test drives. Every member has the
// service "web" with the backends "b1" and "b2".
#pragma once

#include <gmock/gmock.h>

#include <deque>
#include <string>
#include <vector>

#include "daemon/peers/protocol.h"
#include "daemon/peers/voter.h"
#include "tests/unit/support/captured_log.h"

namespace glanth {

// A secret of 32 such letters.
PeerSecret secret_of(char letter);

// 192.0.2.{number}:7946
SocketAddress member_address(size_t number);

ServiceConfig service_named(std::string name);

struct Node {
  explicit Node(PeersConfig peers);

  const SocketAddress& address() const { return config.listen; }
  void reconfigure() { protocol.apply_settings(config); }

  PeersConfig config;
  PeerSecrets secrets{secret_of('a')};
  std::shared_ptr<PeerLink> link = std::make_shared<PeerLink>(config.listen);
  PeerProtocol protocol{config, "lab", secrets, *link};
  std::optional<BackendVoter> voter;  // Of "b1".
  PeerState status;
  bool is_cut_off = false;
};

class SimulatedGroup : public testing::Test {
 protected:
  // The members have not yet heard from each other.
  void form(size_t size);

  void advance(std::chrono::milliseconds span);

  // Each second, every member reviews its state and sends its heartbeat.
  void run_for(std::chrono::seconds span);

  void deliver(const Node& sender, const std::vector<FrameBatch>& batches);
  void send_queued(Node& node);

  // The lines logged since the last call that hold this text.
  std::vector<std::string> logged(std::string_view text);

  Moment now{Instant(1h), 1'700'000'000'000};
  std::deque<Node> nodes;

 private:
  CapturedLog log_;
};

}  // namespace glanth
