/*
 * Builds the group and carries its frames between members by direct calls, without sockets or
 * waiting. form() makes the nodes, run_for() moves the clock and exchanges heartbeats, and both
 * heartbeats and queued messages go through deliver().
 */
#include "tests/unit/daemon/peers/simulated_group.h"

#include <algorithm>

namespace glanth {

PeerSecret secret_of(char letter) {
  return PeerSecret(SecretBytes(std::string(32, letter)));
}

SocketAddress member_address(size_t number) {
  return SocketAddress::parse(fmt::format("192.0.2.{}:7946", number)).value();
}

ServiceConfig service_named(std::string name) {
  return {.name = std::move(name), .backends = {{.addr = "b1"}, {.addr = "b2"}}, .check_digest = "digest"};
}

Node::Node(PeersConfig peers) : config(std::move(peers)) {
  link->quorum.set_services(std::array{service_named("web")});
  voter.emplace(link, "web", "b1");
}

void SimulatedGroup::form(size_t size) {
  PeersConfig config;
  for (size_t number = 1; number <= size; ++number) config.members.push_back(member_address(number));
  for (const SocketAddress& member : config.members) {
    config.listen = member;
    // A deque does not move its elements when it grows at the end, so each protocol can keep
    // referring to the secrets and link of its own node.
    nodes.emplace_back(config);
  }
}

void SimulatedGroup::advance(std::chrono::milliseconds span) {
  now.monotonic += span;
  now.unix_ms += span.count();
}

void SimulatedGroup::run_for(std::chrono::seconds span) {
  for (; span > 0s; --span) {
    advance(1s);
    // All nodes review before any of them sends, so a status shows what had arrived by the second
    // before.
    for (Node& node : nodes) node.status = node.protocol.review(now.monotonic);
    for (Node& node : nodes) deliver(node, node.protocol.heartbeat(now));
  }
}

void SimulatedGroup::deliver(const Node& sender, const std::vector<FrameBatch>& batches) {
  for (const auto& [frame, recipients] : batches) {
    for (Node& node : nodes) {
      // A cut-off node still makes its frames and counts them as sent; they are lost only here.
      if (sender.is_cut_off || node.is_cut_off || std::ranges::count(recipients, node.address()) == 0) {
        continue;
      }
      node.protocol.receive(frame, sender.address(), now);
    }
  }
}

void SimulatedGroup::send_queued(Node& node) {
  while (auto queued = node.link->queue.try_receive()) deliver(node, node.protocol.send(*queued, now));
}

std::vector<std::string> SimulatedGroup::logged(std::string_view text) {
  // Takes every line, so those without the text are gone for later calls too.
  std::vector<std::string> lines = log_.take();
  std::erase_if(lines, [text](const std::string& line) { return !line.contains(text); });
  return lines;
}

}  // namespace glanth
