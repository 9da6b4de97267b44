/*
 * Renders the peer lines and then each service with its backends. The table works in two passes:
 * its constructor visits the backends of all services to find the column widths, and only then can
 * a single row be rendered, as padded cells followed by flags and a verdict. Highlighting comes
 * last, over lines that are already coloured. The table keeps references to the status and the
 * peer view, so both must outlive it.
 */
#include "daemon/commands/status/text_view.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "daemon/commands/status/backend_history.h"
#include "daemon/commands/status/peer_lines.h"

namespace glanth {
namespace {

constexpr std::string_view kGap = "  ";

enum Column : uint8_t { IdColumn, StateColumn, LastCheckColumn, LatencyColumn, PoolColumn, ColumnCount };

using Cells = std::array<std::string, ColumnCount>;

// To the nearest tenth, halves up.
std::string latency_text(uint64_t micros) {
  constexpr uint64_t kTenthMilli = 100;
  constexpr uint64_t kTenthSecond = 100'000;
  constexpr uint64_t kTenthMillisPerSecond = 10'000;
  // Adding half a unit before the division rounds: 12,340 micros give 123 tenths, "12.3ms". The
  // addition saturates, so a huge value cannot wrap round to a small one.
  const auto in_tenths = [&](uint64_t tenth) { return saturating_add(micros, tenth / 2) / tenth; };
  // The unit is chosen by the rounded value. 999,949 micros round to 9,999 tenths and show as
  // "999.9ms", but 999,950 reach 10,000 and show as "1.0s", not "1000.0ms".
  const bool under_a_second = in_tenths(kTenthMilli) < kTenthMillisPerSecond;
  const uint64_t tenths = in_tenths(under_a_second ? kTenthMilli : kTenthSecond);
  return fmt::format("{}.{}{}", tenths / 10, tenths % 10, under_a_second ? "ms" : "s");
}

Cells cells_of(const ServiceRecord& service, const BackendRecord& backend, uint64_t now_ms) {
  const bool pooled = service.pool && std::ranges::find(*service.pool, backend.id) != service.pool->end();
  // The order must be that of Column, since cells are picked by its values. A check time later
  // than now counts as no time ago, because the subtraction saturates.
  return {
      backend.id,
      std::string(backend.drain ? "drained" : to_string(backend.state)),
      backend.checked_at ? format_duration_secs(saturating_sub(now_ms, *backend.checked_at)) + " ago"
                         : "never",
      backend.latency_us ? latency_text(*backend.latency_us) : "-",
      pooled ? "pool" : "",
  };
}

std::string service_line(const ServiceRecord& service, ColourMode colour) {
  std::string line = fmt::format("{}  {}  on_all_down={}", service.name, to_string(service.balance),
                                 to_string(service.on_all_down));
  if (service.all_down) line.append(kGap).append(paint("ALL DOWN", Colour::BoldRed, colour));
  return line;
}

// Its columns line up across all the services.
class BackendTable {
 public:
  BackendTable(const StoreStatus& status, const std::optional<PeerView>& peers, uint64_t now_ms,
               ColourMode colour)
      : status_(status), peers_(peers), now_ms_(now_ms), colour_(colour) {
    for (const ServiceRecord& service : status.services) {
      for (const BackendRecord& backend : service.backends) widen_for(cells_of(service, backend, now_ms));
    }
    // Without a peer view the set stays empty, and no backend is flagged as local-up.
    if (!peers) return;
    for (const PeerDisagreement& entry : peers->state.disagreements) {
      up_here_.emplace(entry.service, entry.backend);
    }
  }

  std::string line(const ServiceRecord& service, const BackendRecord& backend) const {
    std::vector<std::string> pieces = columns(service, backend);
    add_flags(pieces, service, backend);
    add_verdict(pieces, backend);
    // Trimming removes the padding of the last cell when no flag or verdict follows it.
    return fmt::format("{}{}", kGap, trim_end(join(pieces, kGap)));
  }

 private:
  void widen_for(const Cells& cells) {
    for (size_t column = 0; column < ColumnCount; ++column) {
      widths_[column] = std::max(widths_[column], cells[column].size());
    }
  }

  std::vector<std::string> columns(const ServiceRecord& service, const BackendRecord& backend) const {
    Cells cells = cells_of(service, backend, now_ms_);
    for (size_t column = 0; column < ColumnCount; ++column) {
      cells[column].append(widths_[column] - count_chars(cells[column]), ' ');
    }
    // Colour comes after the padding, so that its sequences take no part in the count of
    // characters. Drain is tested first: a drained backend is yellow even if its state would make
    // it red.
    if (backend.drain || backend.state == HealthState::Unknown) {
      cells[StateColumn] = warning(cells[StateColumn]);
    } else if (backend.state != HealthState::Healthy) {
      cells[StateColumn] = paint(cells[StateColumn], Colour::Red, colour_);
    }
    // The pool column is the last one, so it can be cut off when its width is 0, that is, when no
    // backend of any service is in a pool.
    return {cells.begin(), widths_[PoolColumn] > 0 ? cells.end() : cells.begin() + PoolColumn};
  }

  void add_flags(std::vector<std::string>& pieces, const ServiceRecord& service,
                 const BackendRecord& backend) const {
    const BackendKey key(service.name, backend.id);
    if (backend.backup) pieces.emplace_back("backup");
    if (up_here_.contains(key)) pieces.push_back(warning("local-up"));
    if (peers_ && peers_->assignments && peers_->assignments->is_checked_elsewhere(key)) {
      pieces.emplace_back("voted");
    }
    if (const auto changes = flapping_changes(backend_history(status_, service, backend), now_ms_)) {
      pieces.push_back(warning(fmt::format("FLAPPING ({} changes in 10m)", *changes)));
    }
  }

  void add_verdict(std::vector<std::string>& pieces, const BackendRecord& backend) const {
    if (backend.drain) {
      // The state column says only "drained", so the result of the checks is told here, as unknown
      // if there is none.
      pieces.push_back(
          fmt::format("(checks: {})", to_string(backend.checked_state.value_or(HealthState::Unknown))));
    } else if (backend.reason) {
      // A reason beside a healthy state would be puzzling on its own, so this says first where it
      // comes from.
      if (backend.state == HealthState::Healthy) pieces.push_back(warning("last check failed"));
      pieces.push_back(*backend.reason);
    }
  }

  std::string warning(std::string_view text) const { return paint(text, Colour::Yellow, colour_); }

  const StoreStatus& status_;
  const std::optional<PeerView>& peers_;
  uint64_t now_ms_;
  ColourMode colour_;
  // Zero until a cell with text is seen.
  std::array<size_t, ColumnCount> widths_{};
  std::set<BackendKey> up_here_;  // While the votes say down.
};

}  // namespace

Lines render_service_status(const StoreStatus& status, uint64_t now_ms, ColourMode colour,
                            const Highlights& highlights) {
  const std::optional<PeerView> peers = read_peer_view(status, now_ms);
  const BackendTable table(status, peers, now_ms, colour);
  Lines lines = peers ? render_peer_lines(*peers, status.services) : Lines();
  for (const ServiceRecord& service : status.services) {
    // An empty line goes before each service, the first one included.
    lines.emplace_back();
    lines.push_back(service_line(service, colour));
    // Highlighting replaces the line just added, so it must come before the next one is pushed.
    if (highlights.services.contains(service.name)) lines.back() = highlight_line(lines.back());
    for (const BackendRecord& backend : service.backends) {
      lines.push_back(table.line(service, backend));
      if (highlights.backends.contains({service.name, backend.id})) {
        lines.back() = highlight_line(lines.back());
      }
    }
  }
  return lines;
}

}  // namespace glanth
