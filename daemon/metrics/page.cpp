/*
 * Renders the metrics page from a copy of the figures and from those sources that exist.
 * `render_metrics` builds the labels of the backends once, since many families repeat them, sizes
 * the text by them, and calls the write functions in the order of the page. A sample belongs to
 * the family begun last, so a family's samples are all written before the next one begins. That is
 * why the backend functions go through the backends again for each family instead of finishing one
 * backend at a time.
 */
#include "daemon/metrics/page.h"

#include "base/version.h"
#include "daemon/metrics/exposition.h"

namespace glanth {
namespace {

constexpr double kMillisPerSecond = 1e3;
constexpr double kMicrosPerSecond = 1e6;

// By HealthState and by OutcomeKind.
using LabelTriple = std::array<std::string_view, 3>;
// The position in the triple is the number of the state. If HealthState changed its order and this
// did not, samples would get the wrong label and nothing would fail to compile.
constexpr LabelTriple kStateLabels{R"(state="unknown")", R"(state="healthy")", R"(state="unhealthy")"};
constexpr LabelTriple kToLabels{R"(to="unknown")", R"(to="healthy")", R"(to="unhealthy")"};
constexpr LabelTriple kResultLabels{R"(result="up")", R"(result="down")", R"(result="error")"};

constexpr std::string_view kSent = R"(direction="sent")";
constexpr std::string_view kReceived = R"(direction="received")";

// `figures` refers into the services given to `backend_labels`, so they must stay in place for as
// long as this is used. The labels are owned, as they are put together here.
struct LabelledBackend {
  std::string labels;
  const BackendFigures& figures;
  bool drain;
  std::optional<bool> in_pool;  // Only under `fastest`.
};

using Backends = std::vector<LabelledBackend>;

Backends backend_labels(const std::vector<ServiceFigures>& services) {
  Backends backends;
  for (const ServiceFigures& service : services) {
    // Made once for each service, with the comma that joins it to the backend's label:
    // `service="web",backend="a"`.
    const std::string service_label = metric_label("service", service.row->name) + ',';
    for (size_t i = 0; i < service.backends.size(); ++i) {
      // The figures and the row are matched by position alone: entry `i` must be the same backend
      // in both lists, and the row must have at least as many entries as there are figures.
      const BackendRow& backend = service.row->backends[i];
      backends.push_back({service_label + metric_label("backend", backend.id), service.backends[i],
                          backend.drain, backend.in_pool});
    }
  }
  return backends;
}

// A page of megabytes that grows by doubling costs more in copies and page faults than in formatting.
size_t generous_size(const Backends& backends) {
  // The most lines one backend can have: 3 states, drain, latency, last check, pool, 3 check
  // results and 3 transitions make 13. A new backend family should raise this.
  constexpr size_t kMaxLines = 13;
  // Allows for the family's name, the value and the punctuation. With 40 bytes of labels a backend
  // reserves 13 * (64 + 40) = 1352 bytes.
  constexpr size_t kLineWithoutLabels = 64;
  size_t size = 0;
  for (const LabelledBackend& backend : backends) {
    size += kMaxLines * (kLineWithoutLabels + backend.labels.size());
  }
  // An estimate and not a limit: the daemon, plugin, DNS, peer and service families are not
  // counted, and the string still grows if they need more.
  return size;
}

void write_daemon(Exposition& out, const WriterFigures& writer) {
  out.gauge("glanth_build_info", "glanth version, always 1.").sample(1, metric_label("version", version()));
  out.gauge("glanth_start_time_seconds", "Daemon start time in Unix seconds.")
      .timestamp(writer.started_at_ms);
  out.counter("glanth_store_commit_failures_total", "Failed state store commits since the daemon started.")
      .sample(writer.commit_failures);
  out.counter("glanth_store_commit_stalls_total",
              "State store commits that waited longer than a heartbeat since the daemon started.")
      .sample(writer.commit_stalls);
  out.counter("glanth_clock_jumps_total",
              "Jumps of the host's wall clock the daemon detected since it started.")
      .sample(writer.clock_jumps);
  // Without a commit time the family is left out, as a 0 would read as a commit in 1970.
  if (writer.last_commit_ms) {
    out.gauge("glanth_store_last_commit_timestamp_seconds",
              "Unix time of the last successful state store commit.")
        .timestamp(*writer.last_commit_ms);
  }
  // Both sizes come from one optional, so the page has the two families together or not at all,
  // and use can be compared with the size.
  if (writer.store_sizes) {
    out.gauge("glanth_store_used_bytes",
              "Bytes of the state store in use; commits fail when this reaches glanth_store_map_size_bytes.")
        .sample(writer.store_sizes->used_bytes);
    out.gauge("glanth_store_map_size_bytes", "Size of the state store map ([store] map_size).")
        .sample(writer.store_sizes->map_size);
  }
}

void write_plugins(Exposition& out, const PluginStatuses& plugins) {
  out.gauge("glanth_plugin_up", "1 while the plugin process runs and answered the handshake.");
  // A flag is written as the number 1 or 0, here and in the other gauges that answer yes or no.
  for (const auto& [name, status] : plugins) out.sample(status->up, metric_label("plugin", name));
  out.counter("glanth_plugin_restarts_total", "Times the plugin was started again after it exited.");
  for (const auto& [name, status] : plugins) out.sample(status->restarts, metric_label("plugin", name));
}

void write_dns(Exposition& out, const RateLimiter& limiter) {
  // Both actions are samples of one family, so that their sum is the number of responses over the
  // limit.
  out.counter("glanth_dns_rate_limited_total",
              "UDP DNS responses over [dns] rate_limit, by what was sent instead.");
  out.sample(limiter.truncated(), R"(action="truncated")");
  out.sample(limiter.dropped(), R"(action="dropped")");
  out.gauge("glanth_dns_rate_limit_networks",
            "Client networks that the UDP rate limit counts; past the most, the first of them is forgotten.")
      .sample(limiter.networks());
}

void write_peer_members(Exposition& out, const PeerStats::Members& members) {
  out.gauge("glanth_peer_up", "1 while a message from this peer group member was accepted in the last 3s.");
  for (const auto& [peer, live] : members.live) out.sample(live, metric_label("peer", peer.to_string()));
  out.gauge("glanth_peer_clock_offset_seconds",
            "The clock of a peer group member minus this host's clock, in seconds, from its latest message; "
            "negative when its clock is behind.");
  // The offsets are a list apart from `live`, so a member may have an up sample and no offset.
  for (const auto& [peer, offset_ms] : members.clock_offsets_ms) {
    // An offset of -250 ms is written as -0.25, and one of 1500 ms as 1.5. `sample` takes unsigned
    // numbers and could not carry the sign.
    out.decimal(static_cast<double>(offset_ms) / kMillisPerSecond, metric_label("peer", peer.to_string()));
  }
}

void write_peers(Exposition& out, const PeerStats& peers) {
  // Asked for once, so that both families of members are written from the same answer.
  write_peer_members(out, peers.members());
  out.counter("glanth_peer_messages_rejected_total",
              "Peer messages dropped, by the first check they failed.");
  // Each listed reason is written even while its count is 0, so that its series exists before the
  // first rejection and the first increase can be seen.
  for (const RejectReason reason : kRejectReasons) {
    out.sample(peers.rejected(reason), metric_label("reason", to_string(reason)));
  }
  out.counter("glanth_peer_notifications_total",
              "Backend failure messages sent (one per member) and accepted.");
  out.sample(peers.down_sent, kSent);
  out.sample(peers.down_received, kReceived);
  out.counter("glanth_peer_results_total", "Check result messages sent (one per member) and accepted.");
  out.sample(peers.results_sent, kSent);
  out.sample(peers.results_received, kReceived);
  out.gauge(
         "glanth_peer_disagreements",
         "Backends that a majority of their assigned checkers see down while this daemon's own check passes.")
      .sample(peers.disagreements);
  out.gauge("glanth_peer_silent_checkers",
            "Assigned checkers that are live and take part in a service but send no results for a backend "
            "(service, backend and member).")
      .sample(peers.silent_checkers);
  out.counter("glanth_peer_queue_dropped_total",
              "Down and result messages not sent because the queue to the peer task was full.")
      .sample(peers.queue_dropped);
  out.counter(
         "glanth_peer_checks_skipped_total",
         "Scheduled checks not made because the votes of the backend's assigned checkers decided the result.")
      .sample(peers.checks_skipped);
}

void write_services(Exposition& out, const std::vector<ServiceFigures>& services) {
  out.gauge("glanth_service_all_down", "1 when no backend of the service is healthy.");
  for (const ServiceFigures& service : services) {
    out.sample(service.row->all_down, metric_label("service", service.row->name));
  }
}

void write_backend_gauges(Exposition& out, const Backends& backends) {
  out.gauge("glanth_backend_state", "1 for the backend's current health state, 0 for the others.");
  for (const LabelledBackend& backend : backends) {
    for (size_t state = 0; state < kStateLabels.size(); ++state) {
      // Each known state gets a sample and only the current one is 1: a backend whose state has
      // the number 1 gives 0, 1, 0. The state label goes in as the second set, behind the
      // backend's own.
      out.sample(state == std::to_underlying(backend.figures.state), backend.labels, kStateLabels[state]);
    }
  }
  out.gauge("glanth_backend_drain",
            "1 for a backend drained in the config (never chosen, still checked), 0 for the others.");
  for (const LabelledBackend& backend : backends) out.sample(backend.drain, backend.labels);

  out.gauge("glanth_backend_check_latency_seconds", "Smoothed check latency of a healthy backend.");
  for (const LabelledBackend& backend : backends) {
    // Without a latency there is no sample, since a 0 would look like an instant check. 2500
    // microseconds are written as 0.0025.
    if (const auto micros = backend.figures.latency_us) {
      out.decimal(static_cast<double>(*micros) / kMicrosPerSecond, backend.labels);
    }
  }
  out.gauge("glanth_backend_last_check_timestamp_seconds",
            "Unix time when the last check of the backend finished.");
  for (const LabelledBackend& backend : backends) {
    // A backend with no check time is left out too, so that it does not seem last checked in 1970.
    if (backend.figures.checked_at) out.timestamp(*backend.figures.checked_at, backend.labels);
  }
  out.gauge("glanth_backend_in_pool", "1 for members of a fastest service's pool.");
  for (const LabelledBackend& backend : backends) {
    // Members and others of a `fastest` service get 1 and 0; backends of other services get no
    // sample. If no service is `fastest`, the family is only its HELP and TYPE lines.
    if (backend.in_pool) out.sample(*backend.in_pool, backend.labels);
  }
}

void write_backend_counters(Exposition& out, const Backends& backends) {
  // `counts` points to a member of BackendCounters, so one loop serves both families. Each call
  // writes three samples for each backend, all in the family begun just before it.
  const auto write_each = [&](auto counts, const LabelTriple& labels) {
    for (const LabelledBackend& backend : backends) {
      for (size_t i = 0; i < labels.size(); ++i) {
        // The same `i` picks the count and its label, so the array of counts must have the order
        // of the label triple.
        out.sample((backend.figures.counters.*counts)[i], backend.labels, labels[i]);
      }
    }
  };
  out.counter("glanth_backend_checks_total",
              "Checks of the backend by result since it appeared in the running daemon.");
  write_each(&BackendCounters::checks, kResultLabels);
  out.counter(
      "glanth_backend_transitions_total",
      "Health state transitions of the backend by new state since it appeared in the running daemon.");
  write_each(&BackendCounters::transitions, kToLabels);
}

}  // namespace

std::string render_metrics(const Figures& figures, const MetricsSources& sources) {
  const Backends backends = backend_labels(figures.services);
  // The backends refer into `figures`, which the caller holds until the page is returned. The
  // space is reserved before the first line is written.
  Exposition out(generous_size(backends));
  write_daemon(out, figures.writer);
  // An empty list would leave two plugin families with headers and no samples.
  if (!sources.plugins.empty()) write_plugins(out, sources.plugins);
  if (sources.dns_limiter) write_dns(out, *sources.dns_limiter);
  if (sources.peers) write_peers(out, *sources.peers);
  write_services(out, figures.services);
  write_backend_gauges(out, backends);
  write_backend_counters(out, backends);
  return out.take();
}

}  // namespace glanth
