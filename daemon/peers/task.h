// The peer task: the socket, the timer and the secret file around the protocol. It runs on the control loop
// until it is destroyed, after which nothing more is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "daemon/peers/protocol.h"
#include "daemon/peers/secret_load.h"
#include "daemon/peers/secret_reader.h"
#include "runtime/async_fd.h"

namespace glanth {

size_t count_other_members(const PeersConfig& config);

class PeerTask {
 public:
  // Is given the JSON of the status record whenever it changes.
  using StatusSink = std::function<void(std::string)>;

  // Binds the socket and loads the secrets, which blocks. The configuration must have peers.
  static Result<std::unique_ptr<PeerTask>> spawn(const Config& config, StatusSink publish);

  PeerTask(const PeerTask&) = delete;
  PeerTask& operator=(const PeerTask&) = delete;
  ~PeerTask();

  const std::shared_ptr<PeerLink>& link() const { return link_; }

  // The record that was published last, or the one to begin with.
  const std::string& status_json() const { return status_json_; }

  // The listen address and the site stay those of the start.
  void apply_peer_settings(const PeersConfig& config);

 private:
  PeerTask(const Config& config, Fd socket, LoadedSecrets loaded, StatusSink publish);

  Task<> run();
  Task<> exchange_messages();
  Task<> receive_datagrams();
  Task<> send_messages();
  Task<> send_to_members(std::vector<FrameBatch> batches);
  void publish_status();

  AsyncFd socket_;
  std::shared_ptr<PeerLink> link_;
  PeerSecrets secrets_;
  RecordKeeper record_;
  SecretReader secret_reader_;
  PeerProtocol protocol_;
  StatusSink publish_;
  std::string status_json_;
  Job job_;
};

}  // namespace glanth
