/*
 * Reads a duration such as "3s" or "1500ms" into milliseconds, trying one unit after the other,
 * and turns whatever fits neither into an Unavailable error.
 */
#include "clients/select/max_staleness.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "format/heartbeat.h"

namespace glanth {
namespace {

std::optional<uint64_t> parse_in_unit(std::string_view text, std::string_view unit, uint64_t millis_each) {
  if (!text.ends_with(unit)) return std::nullopt;
  text.remove_suffix(unit.size());
  const std::optional<uint64_t> count = parse_integer<uint64_t>(text);
  // Dividing first keeps the product from wrapping: at 1000 ms each, the largest count let through
  // is 18446744073709551.
  if (!count || *count == 0 || *count > UINT64_MAX / millis_each) return std::nullopt;
  return *count * millis_each;
}

}  // namespace

ReadResult<uint64_t> parse_max_staleness(std::optional<std::string_view> setting) {
  if (!setting) return kDefaultMaxStalenessMs;
  if (const auto millis = parse_in_unit(*setting, "ms", 1)) return *millis;
  // "1500ms" ends in "s" too, but the "1500m" left over is no integer.
  if (const auto millis = parse_in_unit(*setting, "s", 1000)) return *millis;
  return unavailable(
      "{}={} is invalid: use a positive whole number followed by ms or s, such as 3s or 1500ms",
      kMaxStalenessVariable, utf8_lossy(*setting));
}

}  // namespace glanth
