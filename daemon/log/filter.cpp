/*
 * Maps level words to levels and back, and keeps a lowest level for each target prefix. A bare
 * level is stored under the empty prefix, which begins every target and sorts last, so it serves
 * as the default.
 */
#include "daemon/log/filter.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth {
namespace {

// In the order of LogLevel, as a word's position is converted to a level and back.
constexpr auto kLevelWords = std::to_array<std::string_view>({"trace", "debug", "info", "warn", "error"});

}  // namespace

std::string_view to_string(LogLevel level) {
  return kLevelWords.at(std::to_underlying(level));
}

std::optional<LogLevel> parse_log_level(std::string_view word) {
  const auto* found = std::ranges::find(kLevelWords, word);
  if (found == kLevelWords.end()) return std::nullopt;
  return static_cast<LogLevel>(found - kLevelWords.begin());
}

LogFilter::LogFilter(LogLevel level) : lowest_by_prefix_{{"", level}} {}

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  if (!is_valid_utf8(directives)) return std::nullopt;
  LogFilter filter;
  for (const std::string_view piece : split(directives, ',')) {
    const std::string_view directive = trim(piece);
    if (directive.empty()) continue;
    const auto [target, word] = split_once(directive, '=').value_or(std::pair("", directive));
    const auto level = parse_log_level(to_lower(word));
    // An unknown word rejects the whole text; "off" is kept as an empty level.
    if (!level && !equals_ignoring_case(word, "off")) return std::nullopt;
    // A later directive for the same target replaces the earlier one.
    filter.lowest_by_prefix_[std::string(target)] = level;
  }
  return filter.lowest_by_prefix_.empty() ? LogFilter(LogLevel::Error) : filter;
}

bool LogFilter::passes(LogLevel level, std::string_view target) const {
  // In descending order a longer prefix of the target comes before a shorter one.
  for (const auto& [prefix, lowest] : lowest_by_prefix_) {
    if (target.starts_with(prefix)) return lowest && level >= *lowest;
  }
  // Reached only without a bare level: after "dns=debug" alone, an event of target "log" is
  // dropped.
  return false;
}

}  // namespace glanth
