/*
 * Builds the two header lines, one with the store's path and one with the daemon's condition. The
 * daemon's line grows step by step, and how far it gets depends on the liveness.
 */
#include "daemon/commands/status/header.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "daemon/commands/status/liveness.h"

namespace glanth {
namespace {

std::string daemon_line(const StoreStatus& status, uint64_t now_ms, ColourMode colour) {
  const Liveness liveness = daemon_liveness(status, now_ms);
  std::string line = fmt::format("daemon: {}", to_string(liveness));
  // A stopped daemon is marked by a special heartbeat value, which has no meaningful age.
  if (liveness != Liveness::Stopped) {
    line += ", " + describe_heartbeat(heartbeat_age_ms(status.heartbeat, now_ms));
  }
  // The uptime and addresses below describe a daemon at work, so a stale or stopped one ends here,
  // in red.
  if (liveness != Liveness::Running) return paint(line, Colour::Red, colour);

  // A start time later than now_ms counts as an uptime of zero instead of wrapping round.
  if (status.started_at) line += ", up " + format_duration_secs(saturating_sub(now_ms, *status.started_at));
  if (status.site) line += ", site " + *status.site;
  if (status.dns_listen) line += ", dns " + join(*status.dns_listen, " ");
  if (status.metrics_listen) line += ", metrics " + join(*status.metrics_listen, " ");
  return line;
}

}  // namespace

std::string store_line(std::string_view store_path) {
  // A path may hold bytes that are not valid UTF-8.
  return "store: " + utf8_lossy(store_path);
}

Lines status_header(const StoreStatus& status, std::string_view store_path, uint64_t now_ms,
                    ColourMode colour) {
  return {store_line(store_path), daemon_line(status, now_ms, colour)};
}

}  // namespace glanth
