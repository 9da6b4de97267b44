// The writer: the one task that keeps the state of every service and publishes it, in the live view at once
// and in the store at every change of state and every heartbeat. It commits on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/clock.h"
#include "daemon/log/warning_limiter.h"
#include "daemon/store/saved_history.h"
#include "daemon/store/state_store.h"
#include "daemon/store/writer_channel.h"
#include "daemon/view/state_table.h"
#include "runtime/pulse.h"
#include "runtime/task.h"

namespace glanth {

// What the store tells of the daemon itself. Each is absent when its section of the configuration is.
struct MetaEntries {
  std::optional<std::vector<SocketAddress>> dns_listen;
  std::optional<std::vector<SocketAddress>> metrics_listen;
  std::optional<std::string> peers_json;
};

struct WriterSetup {
  std::shared_ptr<StateStore> store;
  Histories saved_history;
  MetaEntries meta;
  std::shared_ptr<StateTable> view;
  WriterChannel messages;
  Duration heartbeat_period = 1s;
  std::function<uint64_t()> wall_clock_ms = unix_millis_now;
  std::shared_ptr<const Pulses> check_loops = std::make_shared<Pulses>();  // The heartbeat waits for them.
  // A commit that has waited this long is reported, as readers then see the store go stale: a heartbeat.
  Duration commit_patience = 1s;
  // Between two reports of failed commits, which come at every change of state while the store refuses them.
  Duration commit_failure_pause = kWarningPause;
};

// Ends after `Stop` and its last commit, or without one when the channel is closed. The store is released
// and the channel closed when it ends.
Task<> writer_task(WriterSetup setup);

}  // namespace glanth
