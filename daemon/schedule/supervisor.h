// Keeps one check task running for every configured backend. It belongs to the control loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/config/config.h"
#include "daemon/schedule/check_handle.h"
#include "daemon/schedule/check_loops.h"
#include "daemon/schedule/restart_backoff.h"
#include "daemon/store/writer_channel.h"

namespace glanth {

// Once it is destroyed every task has stopped, and the writer has been sent every result.
class CheckSupervisor {
 public:
  // The link is null in a daemon without a peer group. Each check loop adds its pulse to `pulses`.
  explicit CheckSupervisor(WriterChannel writer, std::shared_ptr<PeerLink> peer_link = nullptr,
                           std::shared_ptr<Pulses> pulses = std::make_shared<Pulses>())
      : writer_(std::move(writer)), peer_link_(std::move(peer_link)), loops_(writer_, std::move(pulses)) {}

  // Makes the tasks match the configuration, and tells the writer of its services. A task that the change
  // does not concern keeps running, with all that it knows.
  void reconcile_checks(std::shared_ptr<const Config> config);

  // Starts each task that has ended again from `unknown`, as far as its back-off allows.
  void restart_ended_tasks(Instant now);

 private:
  struct SupervisedBackend {
    uint64_t generation = 0;
    RestartBackoff restarts;
    std::optional<CheckHandle> task;  // Absent only during a reconciliation.
  };

  struct SupervisedService {
    const ServiceConfig* config = nullptr;  // In `config_`.
    std::shared_ptr<const CheckedService> checked;
    std::map<SocketAddress, SupervisedBackend> backends;
  };

  using Services = std::map<std::string, SupervisedService>;

  SupervisedService carry_over(const ServiceConfig& config);
  static ServicePlan plan_of(const SupervisedService& service);
  void apply(SupervisedService& service);
  void restart_task(SupervisedService& service, const BackendConfig& backend, Instant now);
  void start_task(SupervisedService& service, const BackendConfig& backend);

  WriterChannel writer_;
  std::shared_ptr<PeerLink> peer_link_;
  CheckLoops loops_;
  std::shared_ptr<const Config> config_;
  Services services_;
  uint64_t last_generation_ = 0;
};

}  // namespace glanth
