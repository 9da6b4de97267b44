#include "daemon/peers/task.h"

#include <algorithm>
#include <array>

#include "daemon/peers/aead.h"
#include "daemon/peers/log.h"
#include "runtime/deadline.h"
#include "runtime/socket.h"

namespace glanth {
namespace {

constexpr Duration kHeartbeatPeriod = 1s;

// The usual buffers hold a few hundred datagrams. A member that starts sends the results of all its backends
// at once; and what is sent to a dead host on the same link stays in the send buffer for seconds, until the
// search for its hardware address fails, so that two such members would hold up the heartbeats to the live
// ones.
constexpr int kSocketBufferSize = 4 << 20;

std::string record_path(const Config& config) {
  return config.store.path + "-peers";
}

}  // namespace

size_t count_other_members(const PeersConfig& config) {
  return config.members.size() - std::ranges::count(config.members, config.listen);
}

Result<std::unique_ptr<PeerTask>> PeerTask::spawn(const Config& config, StatusSink publish) {
  const PeersConfig& peers = *config.peers;
  TRY(init_aead());
  auto socket = bind_socket(Transport::Udp, peers.listen);
  if (!socket) return fail("cannot bind peer address {}: {}", peers.listen, socket.error());
  // The system may grant less, and the group works with that too.
  for (const int buffer : {SO_RCVBUF, SO_SNDBUF}) {
    std::ignore = set_socket_option(socket->get(), SOL_SOCKET, buffer, kSocketBufferSize);
  }
  TRY_ASSIGN(LoadedSecrets loaded, load_peer_secrets(peers, record_path(config), Moment::now()));
  return std::unique_ptr<PeerTask>(
      new PeerTask(config, *std::move(socket), std::move(loaded), std::move(publish)));
}

PeerTask::PeerTask(const Config& config, Fd socket, LoadedSecrets loaded, StatusSink publish)
    : socket_(std::move(socket)),
      link_(std::make_shared<PeerLink>(config.peers->listen)),
      secrets_(std::move(loaded.secrets)),
      record_(record_path(config)),
      secret_reader_(secrets_, record_),
      protocol_(*config.peers, config.site.value_or(""), secrets_, *link_),
      publish_(std::move(publish)),
      job_(run()) {
  if (loaded.unsaved_record) record_.save_now(*loaded.unsaved_record);
  secret_reader_.follow(config.peers->secret_file);
  link_->quorum.set_services(config.services);
  status_json_ = to_json(protocol_.review(monotonic_now()));
}

PeerTask::~PeerTask() {
  link_->queue.close();
}

void PeerTask::apply_peer_settings(const PeersConfig& config) {
  protocol_.apply_settings(config);
  secret_reader_.follow(config.secret_file);
}

Task<> PeerTask::run() {
  const auto ended = co_await catch_exceptions(exchange_messages());
  kPeerTaskLog.error("the peer task stopped: {}; going on with local checks only", ended.error());
  protocol_.leave_group();
  // The record must go on showing what the check tasks and reloads do.
  while (true) {
    publish_status();
    co_await sleep_for(kHeartbeatPeriod);
  }
}

// Ends only by an exception.
Task<> PeerTask::exchange_messages() {
  co_await race(send_messages(), receive_datagrams());
}

Task<> PeerTask::receive_datagrams() {
  // One byte more, so that a datagram that is too long is not taken for a whole one.
  std::array<char, kMaxPeerDatagram + 1> buffer{};
  while (true) {
    if (const auto datagram = co_await receive_from(socket_, buffer)) {
      protocol_.receive(datagram->bytes, datagram->sender, Moment::now());
    } else {
      kPeerTaskLog.debug("peer socket receive error: {}", datagram.error());
    }
  }
}

// Heartbeats and queued messages share one task, so that they leave in the order of their numbers.
Task<> PeerTask::send_messages() {
  for (Instant tick = monotonic_now() + kHeartbeatPeriod;; tick += kHeartbeatPeriod) {
    secrets_.forget_expired(monotonic_now());
    publish_status();
    co_await send_to_members(protocol_.heartbeat(Moment::now()));
    while (monotonic_now() < tick) {
      auto queued = co_await with_deadline(tick, link_->queue.receive());
      if (queued) co_await send_to_members(protocol_.send(std::move(*queued).value(), Moment::now()));
    }
  }
}

Task<> PeerTask::send_to_members(std::vector<FrameBatch> batches) {
  for (const FrameBatch& batch : batches) {
    for (const SocketAddress& member : batch.recipients) {
      const auto sent = co_await send_to(socket_, batch.frame, member);
      if (!sent) kPeerTaskLog.debug("cannot send peer message to {}: {}", member, sent.error());
    }
  }
}

void PeerTask::publish_status() {
  std::string json = to_json(protocol_.review(monotonic_now()));
  if (json == status_json_) return;
  status_json_ = json;
  publish_(std::move(json));
}

}  // namespace glanth
