// How the run loop starts the parts of the daemon. No signal is acted on meanwhile, but a stop during the
// wait for a saved history that cannot be read yet: that wait may last a minute.
#include <stdexcept>

#include "daemon/server/report.h"
#include "daemon/server/run_loop.h"
#include "daemon/server/warnings.h"
#include "daemon/store/saved_history.h"
#include "daemon/store/writer.h"

namespace glanth {

// A std::runtime_error thrown while any part starts becomes a failed Result here, while the errors
// that start_parts returns pass through as they are.
Task<Result<RunLoop::StartUp>> RunLoop::start_up() {
  try {
    co_return co_await start_parts();
  } catch (const std::runtime_error& refusal) {
    // The system has no thread or descriptor for another loop.
    co_return fail("cannot start async runtime: {}", refusal.what());
  }
}

// The order matters. The peer group comes before the writer, whose first entries hold its status,
// and the metrics sources and the checks come last, since they take what the earlier steps left in
// dns_, peers_ and writer_channel_. A failure returns at once, with the parts started so far still
// in their members.
Task<Result<RunLoop::StartUp>> RunLoop::start_parts() {
  auto store = open_store(config_->store);
  if (!store) co_return fail("cannot open state store: {}", store.error());
  if (config_->dns) CO_TRY(start_dns());
  log_service_warnings();
  log_config_warnings(store_mode_warnings(config_->store));
  if (config_->metrics) CO_TRY(start_metrics());
  if (config_->peers) CO_TRY(start_peer_group());
  CO_TRY_ASSIGN(const StartUp writer, co_await start_writer(std::make_shared<StateStore>(*std::move(store))));
  // A stop is a successful result and no error, so CO_TRY_ASSIGN lets it through and it needs this
  // test. No check has begun by then.
  if (writer == StartUp::StopRequested) co_return writer;
  link_metrics_sources();
  start_checks();
  co_return StartUp::Started;
}

Result<> RunLoop::start_dns() {
  const DnsConfig& dns = *config_->dns;
  log_config_warnings(dns_listen_warnings(dns));
  // Whole seconds since the Unix epoch, so a start in a later second gets a higher serial:
  // 1,700,000,000,999 ms gives 1,700,000,000.
  const auto serial = static_cast<uint32_t>(unix_millis_now() / 1000);
  auto server = DnsServer::start(dns, serial, view_);
  if (!server) return fail("cannot start DNS server: {}", server.error());
  dns_ = *std::move(server);
  kCliLog.info("DNS server for zone {} on {}", dns.zone, fmt::join(dns.listen, ", "));
  return {};
}

Result<> RunLoop::start_metrics() {
  auto server = MetricsServer::start(*config_->metrics, view_);
  if (!server) return fail("cannot start metrics server: {}", server.error());
  metrics_ = *std::move(server);
  kCliLog.info("metrics on {}", fmt::join(config_->metrics->listen, ", "));
  return {};
}

Result<> RunLoop::start_peer_group() {
  // The callback holds its own copy of the channel and no pointer to the run loop.
  const auto publish = [writer = writer_channel_](std::string json) {
    writer.send(PeersStatus{std::move(json)});
  };
  auto task = PeerTask::spawn(*config_, publish);
  if (!task) return fail("cannot start peer group: {}", task.error());
  peers_ = *std::move(task);
  kCliLog.info("peer group on {} with {} other members", config_->peers->listen,
               count_other_members(*config_->peers));
  return {};
}

Task<Result<RunLoop::StartUp>> RunLoop::start_writer(std::shared_ptr<StateStore> store) {
  MetaEntries meta;
  if (config_->dns) meta.dns_listen = config_->dns->listen;
  if (config_->metrics) meta.metrics_listen = config_->metrics->listen;
  if (peers_) meta.peers_json = peers_->status_json();
  // The result has two layers: none at all means that a stop ended the wait, while one that is
  // there may still hold an error, which CO_TRY_ASSIGN returns.
  auto saved_history =
      co_await read_saved_history(store, [&signals = signals_] { return signals.stop_request(); });
  if (!saved_history) co_return StartUp::StopRequested;
  CO_TRY_ASSIGN(Histories histories, *std::move(saved_history));
  writer_ = Job(writer_task({.store = std::move(store),
                             .saved_history = std::move(histories),
                             .meta = std::move(meta),
                             .view = view_,
                             .messages = writer_channel_,
                             .check_loops = check_loops_}));
  co_return StartUp::Started;
}

void RunLoop::start_checks() {
  // Without a peer group the supervisor gets a null link.
  supervisor_.emplace(writer_channel_, peers_ ? peers_->link() : nullptr, check_loops_);
  supervisor_->reconcile_checks(config_);
}

// The metrics server starts before the peer group, so its sources are handed over only once both
// have had their turn. A source whose part is not configured keeps its default.
void RunLoop::link_metrics_sources() {
  if (!metrics_) return;
  MetricsSources sources{.plugins = plugins_.statuses()};
  if (dns_) sources.dns_limiter = dns_->rate_limiter();
  if (peers_) sources.peers = {peers_->link(), &peers_->link()->stats};
  metrics_->set_sources(std::move(sources));
}

// Those that a reload can change, and so repeats.
void RunLoop::log_service_warnings() const {
  // These two are worked out anew from config_, while config_warnings_ was filled beforehand, so
  // no file is examined here.
  log_config_warnings(zone_warnings(*config_));
  log_config_warnings(metrics_listen_warnings(*config_));
  log_config_warnings(config_warnings_.warnings);
  log_config_remarks(config_warnings_.remarks);
}

}  // namespace glanth
