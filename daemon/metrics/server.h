// The metrics endpoint. It belongs to the control loop, but serves and renders on a thread of its own, so
// that a large page holds up nothing else.
#pragma once

#include <memory>

#include "daemon/config/config.h"
#include "daemon/metrics/page.h"
#include "daemon/view/state_table.h"
#include "runtime/loop_thread.h"

namespace glanth {

class MetricsServer {
 public:
  static Result<std::unique_ptr<MetricsServer>> start(const MetricsConfig& config,
                                                      std::shared_ptr<const StateTable> view);

  // Replaces what the page shows besides the view.
  void set_sources(MetricsSources sources);

 private:
  MetricsServer() = default;

  MetricsSources sources_;  // Touched on the thread only.
  LoopThread thread_{"glanth-metrics"};
};

}  // namespace glanth
