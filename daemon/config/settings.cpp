/*
 * Reads the settings that a service and the defaults table have in common. Each get_ function
 * gives a value that passed its range check, or nothing if the key is absent or refused; a refusal
 * is reported on the way. parse_service_settings fills each gap from the inherited settings, so
 * its result is complete whatever the table holds, and then compares the timeout with the
 * interval.
 */
#include "daemon/config/settings.h"

#include "daemon/config/quantities.h"

namespace glanth {
namespace {

// Returning nullopt_t lets a getter of any optional type report and give nothing in one statement.
std::nullopt_t refuse(const TableReader& table, std::string_view key, std::string_view message) {
  table.report(key, message);
  return std::nullopt;
}

std::optional<Duration> get_interval(const TableReader& table) {
  const auto interval = table.get_duration("interval");
  // Both bounds are themselves allowed: exactly 100ms and exactly 24h pass.
  if (interval && *interval < 100ms) return refuse(table, "interval", "interval below 100ms");
  if (interval && *interval > 24h) return refuse(table, "interval", "interval above 24h");
  return interval;
}

// Has no upper bound of its own; parse_service_settings holds the timeout against the effective
// interval.
std::optional<Duration> get_timeout(const TableReader& table) {
  const auto timeout = table.get_duration("timeout");
  if (timeout && *timeout < 10ms) return refuse(table, "timeout", "timeout below 10ms");
  return timeout;
}

std::optional<Duration> get_slow_start(const TableReader& table) {
  const auto span = table.get_duration("slow_start");
  // An absent value passes through here as nothing, with no report. 0s is accepted although it
  // lies below the range, while 500ms and 2h are refused.
  if (!span || *span == 0s || (*span >= 1s && *span <= 1h)) return span;
  return refuse(table, "slow_start", "slow_start must be 0s or from 1s to 1h");
}

std::optional<uint32_t> get_count(const TableReader& table, std::string_view key) {
  const auto* count = table.get<int64_t>(key, "must be an integer");
  if (!count) return std::nullopt;
  if (*count < 1) return refuse(table, key, fmt::format("{} must be at least 1", key));
  // Tested before the cast, which would turn 4294967296 into 0.
  if (*count > UINT32_MAX) return refuse(table, key, fmt::format("{} must be at most {}", key, UINT32_MAX));
  return static_cast<uint32_t>(*count);
}

std::optional<double> get_jitter(const TableReader& table) {
  const std::string* text = table.get_string("jitter");
  if (!text) return std::nullopt;
  const auto percent = parse_percentage(*text);
  if (!percent) return refuse(table, "jitter", fmt::format(R"(invalid jitter "{}", use e.g. "10%")", *text));
  // Gives a fraction: 10% becomes 0.1. The test asks for what is allowed because a NaN fails both
  // comparisons and so reaches the refusal below.
  if (*percent >= 0 && *percent <= 50) return *percent / 100;
  return refuse(table, "jitter", "jitter above 50% or below 0%");
}

std::optional<OnAllDown> get_on_all_down(const TableReader& table) {
  const std::string* word = table.get_string("on_all_down");
  if (!word) return std::nullopt;
  if (const OnAllDown choice = parse_on_all_down(*word); choice != OnAllDown::Unrecognized) return choice;
  return refuse(table, "on_all_down", R"(must be "open" or "closed")");
}

std::optional<Balance> get_balance(const TableReader& table) {
  const std::string* word = table.get_string("balance");
  if (!word) return std::nullopt;
  if (const Balance rule = parse_balance(*word); rule != Balance::Unrecognized) return rule;
  return refuse(table, "balance",
                "balance must be round-robin, sticky, failover, weighted, locality, or fastest");
}

}  // namespace

ServiceSettings parse_service_settings(const TableReader& table, const ServiceSettings& inherited) {
  // These two are kept as optionals because the check of the pair must know whether this table set
  // either of them.
  const auto interval = get_interval(table);
  const auto timeout = get_timeout(table);
  const ServiceSettings settings{
      .interval = interval.value_or(inherited.interval),
      .timeout = timeout.value_or(inherited.timeout),
      .slow_start = get_slow_start(table).value_or(inherited.slow_start),
      .rise = get_count(table, "rise").value_or(inherited.rise),
      .fall = get_count(table, "fall").value_or(inherited.fall),
      .jitter = get_jitter(table).value_or(inherited.jitter),
      .on_all_down = get_on_all_down(table).value_or(inherited.on_all_down),
      .balance = get_balance(table).value_or(inherited.balance),
      .peers = table.get_bool("peers").value_or(inherited.peers),
  };
  // A pair that is wholly inherited has been reported where it was set.
  if ((interval || timeout) && settings.timeout > settings.interval) {
    // The effective values are compared. With an inherited timeout of 5s, a service that sets only
    // an interval of 2s is reported here, under timeout although it never wrote that key.
    table.report("timeout", "timeout must not exceed interval");
  }
  return settings;
}

}  // namespace glanth
