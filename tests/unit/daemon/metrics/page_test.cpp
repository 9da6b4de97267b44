/*
 * Renders the metrics page from hand-made figures and sources and compares the result with literal
 * text, so the order of families and samples is checked along with the values. Most comparisons go
 * through samples(), which drops the HELP and TYPE lines. Those against the end of a page begin
 * with a newline, so that their first sample has to match from the start of its line.
 */
#include "daemon/metrics/page.h"

#include <gmock/gmock.h>

#include "base/ascii.h"

namespace glanth {
namespace {

std::string samples(const Figures& figures, const MetricsSources& sources = {}) {
  const std::string page = render_metrics(figures, sources);
  std::string kept;
  for (const std::string_view line : split(page, '\n')) {
    if (line.starts_with("glanth_")) kept.append(line).append("\n");
  }
  return kept;
}

// Wraps a record as the page expects it, with the figures of its backends beside it. Both callers
// give one entry of figures for the one backend in the record.
ServiceFigures service(const ServiceRecord& record, std::vector<BackendFigures> backends) {
  return {std::make_shared<ServiceRow>(record, std::nullopt, nullptr, std::nullopt), std::move(backends)};
}

TEST(MetricsPage, LeavesOutWhatHasNoSourceButNotEmptyFamilies) {
  // The store sizes and the time of the last commit are left unset and the sources are empty. The
  // exact comparison below proves that none of them gets a sample, not even a zero.
  const Figures figures{
      .writer = {.started_at_ms = 5, .commit_failures = 1, .commit_stalls = 3, .clock_jumps = 2}};
  EXPECT_EQ(samples(figures), R"(glanth_build_info{version="0.8.1"} 1
glanth_start_time_seconds 0.005
glanth_store_commit_failures_total 1
glanth_store_commit_stalls_total 3
glanth_clock_jumps_total 2
)");
  // This needs the whole page, since samples() would drop the very lines in question. The heading
  // of one family follows straight on that of another: with no services a family keeps its HELP
  // and TYPE but has no samples.
  EXPECT_THAT(render_metrics(figures, {}), testing::HasSubstr(R"(glanth_clock_jumps_total 2
# HELP glanth_service_all_down 1 when no backend of the service is healthy.
# TYPE glanth_service_all_down gauge
# HELP glanth_backend_state )"));
}

TEST(MetricsPage, ShowsTheStoreThePluginsTheLimiterAndThePeers) {
  const auto v4 = SocketAddress::parse("192.0.2.1:7").value();
  const auto v6 = SocketAddress::parse("[::1]:7").value();
  const auto peers = std::make_shared<PeerStats>();
  // The IPv6 peer is put first among the live ones, yet the page has to show the IPv4 one first.
  // Offsets go in as milliseconds and come out as seconds: -250 becomes -0.25.
  peers->set_members({.live = {{v6, true}, {v4, false}}, .clock_offsets_ms = {{v4, -250}, {v6, 2000}}});
  // Gives each figure a number of its own, from 1 to 9 in the order of the page, so that two
  // figures swapped by mistake would show. Of the reject reasons only Stale is set; the others
  // must still appear, as 0.
  uint64_t next = 0;
  for (PeerStats::Figure* figure :
       {&peers->rejected(RejectReason::Stale), &peers->down_sent, &peers->down_received, &peers->results_sent,
        &peers->results_received, &peers->disagreements, &peers->silent_checkers, &peers->queue_dropped,
        &peers->checks_skipped}) {
    *figure = ++next;
  }
  const auto plugin = std::make_shared<PluginStatus>();
  plugin->restarts = 3;

  const Figures figures{.writer = {.last_commit_ms = 1234, .store_sizes = {{10, 20}}}};
  // The plugin name holds a quote, a backslash and a newline. Each has to be escaped in the label,
  // or the sample would break in two.
  EXPECT_THAT(samples(figures, {{{"a\"b\\c\n", plugin}}, std::make_shared<RateLimiter>(), peers}),
              testing::EndsWith(R"(
glanth_store_last_commit_timestamp_seconds 1.234
glanth_store_used_bytes 10
glanth_store_map_size_bytes 20
glanth_plugin_up{plugin="a\"b\\c\n"} 0
glanth_plugin_restarts_total{plugin="a\"b\\c\n"} 3
glanth_dns_rate_limited_total{action="truncated"} 0
glanth_dns_rate_limited_total{action="dropped"} 0
glanth_dns_rate_limit_networks 0
glanth_peer_up{peer="192.0.2.1:7"} 0
glanth_peer_up{peer="[::1]:7"} 1
glanth_peer_clock_offset_seconds{peer="192.0.2.1:7"} -0.25
glanth_peer_clock_offset_seconds{peer="[::1]:7"} 2
glanth_peer_messages_rejected_total{reason="malformed"} 0
glanth_peer_messages_rejected_total{reason="auth"} 0
glanth_peer_messages_rejected_total{reason="sender"} 0
glanth_peer_messages_rejected_total{reason="site"} 0
glanth_peer_messages_rejected_total{reason="stale"} 1
glanth_peer_messages_rejected_total{reason="replay"} 0
glanth_peer_messages_rejected_total{reason="plaintext"} 0
glanth_peer_notifications_total{direction="sent"} 2
glanth_peer_notifications_total{direction="received"} 3
glanth_peer_results_total{direction="sent"} 4
glanth_peer_results_total{direction="received"} 5
glanth_peer_disagreements 6
glanth_peer_silent_checkers 7
glanth_peer_queue_dropped_total 8
glanth_peer_checks_skipped_total 9
)"));
}

TEST(MetricsPage, ShowsEachBackendInEveryFamilyThatHasAValueForIt) {
  // The inner braces for service "a" stand for one backend with default figures, not for an empty
  // list. It shows as unknown with counts of 0, while its latency, last check and pool samples are
  // left out.
  const Figures figures{
      .services = {
          service({.name = "a", .all_down = true, .backends = {{.id = "1", .ip = "::1", .drain = true}}},
                  {{}}),
          service({.name = "b",
                   .balance = Balance::Fastest,
                   .backends = {{.id = "2", .ip = "::1"}},
                   .pool = {{"2"}}},
                  {{HealthState::Healthy, 7000, 15, {.checks = {1, 2, 3}, .transitions = {4, 5, 6}}}}),
      }};
  // The state family has a sample for every state, with 1 at the current one. For "b", 15
  // microseconds become 0.000015 and 7000 milliseconds 7.000.
  EXPECT_THAT(samples(figures), testing::EndsWith(R"(
glanth_service_all_down{service="a"} 1
glanth_service_all_down{service="b"} 0
glanth_backend_state{service="a",backend="1",state="unknown"} 1
glanth_backend_state{service="a",backend="1",state="healthy"} 0
glanth_backend_state{service="a",backend="1",state="unhealthy"} 0
glanth_backend_state{service="b",backend="2",state="unknown"} 0
glanth_backend_state{service="b",backend="2",state="healthy"} 1
glanth_backend_state{service="b",backend="2",state="unhealthy"} 0
glanth_backend_drain{service="a",backend="1"} 1
glanth_backend_drain{service="b",backend="2"} 0
glanth_backend_check_latency_seconds{service="b",backend="2"} 0.000015
glanth_backend_last_check_timestamp_seconds{service="b",backend="2"} 7.000
glanth_backend_in_pool{service="b",backend="2"} 1
glanth_backend_checks_total{service="a",backend="1",result="up"} 0
glanth_backend_checks_total{service="a",backend="1",result="down"} 0
glanth_backend_checks_total{service="a",backend="1",result="error"} 0
glanth_backend_checks_total{service="b",backend="2",result="up"} 1
glanth_backend_checks_total{service="b",backend="2",result="down"} 2
glanth_backend_checks_total{service="b",backend="2",result="error"} 3
glanth_backend_transitions_total{service="a",backend="1",to="unknown"} 0
glanth_backend_transitions_total{service="a",backend="1",to="healthy"} 0
glanth_backend_transitions_total{service="a",backend="1",to="unhealthy"} 0
glanth_backend_transitions_total{service="b",backend="2",to="unknown"} 4
glanth_backend_transitions_total{service="b",backend="2",to="healthy"} 5
glanth_backend_transitions_total{service="b",backend="2",to="unhealthy"} 6
)"));
}

}  // namespace
}  // namespace glanth
