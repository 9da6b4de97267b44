// The metrics page: every family, in its fixed order. It is written from a copy of the view, under no lock.
#pragma once

#include <memory>
#include <string>

#include "daemon/dns/rate_limiter.h"
#include "daemon/peers/stats.h"
#include "daemon/plugin/status.h"
#include "daemon/view/figures.h"

namespace glanth {

// The figures that their owners keep outside the view. Without an owner, its families are left out.
struct MetricsSources {
  PluginStatuses plugins;
  std::shared_ptr<const RateLimiter> dns_limiter;
  std::shared_ptr<const PeerStats> peers;
};

std::string render_metrics(const Figures& figures, const MetricsSources& sources);

}  // namespace glanth
