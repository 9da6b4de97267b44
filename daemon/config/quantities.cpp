/*
 * Reads durations, sizes, percentages and file modes from text, and writes durations back. The
 * parsers give nothing for text that they refuse and leave the report to their caller.
 * parse_duration eats its text from the front: the pop_ helpers remove what they recognize from
 * the view they are given, and pop_term turns one number and its unit into nanoseconds. Sums are
 * kept in 128 bits and cut to a Duration only at the end.
 */
#include "daemon/config/quantities.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth {
namespace {

// Wide enough for 2^64 seconds.
using Nanos = __uint128_t;

constexpr Nanos kSecond = Duration(1s).count();
constexpr Nanos kLimit = kSecond << 64;
constexpr std::string_view kMicroSign = "µ";

struct TimeUnit {
  Duration length;
  std::array<std::string_view, 5> words;
};

constexpr std::array<TimeUnit, 10> kTimeUnits{{
    {1ns, {"ns", "nsec", "nanos"}},
    {1us, {"us", "µs", "usec"}},
    {1ms, {"ms", "msec", "millis"}},
    {1s, {"s", "sec", "secs", "second", "seconds"}},
    {1min, {"m", "min", "mins", "minute", "minutes"}},
    {1h, {"h", "hr", "hrs", "hour", "hours"}},
    {24h, {"d", "day", "days"}},
    {7 * 24h, {"w", "wk", "wks", "week", "weeks"}},
    {2'630'016s, {"M", "month", "months"}},              // 30.44 days.
    {31'557'600s, {"y", "yr", "yrs", "year", "years"}},  // 365.25 days.
}};

std::string_view pop_while(std::string_view& text, auto belongs) {
  const std::string_view run(text.begin(), std::ranges::find_if_not(text, belongs));
  text.remove_prefix(run.size());
  return run;
}

bool pop_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Stops at kLimit, which is too much in any unit.
Nanos decimal_value(std::string_view digits) {
  Nanos value = 0;
  // Capped after each digit, at about 1.8e28, so the next multiplication by 10 stays well inside
  // 128 bits however long the number is.
  for (const char digit : digits) value = std::min(value * 10 + (digit - '0'), kLimit);
  return value;
}

Nanos fraction_of(Nanos unit, std::string_view digits) {
  // Eighteen digits times a year in nanoseconds stay below 3.2e34, which fits; further digits are
  // dropped. For 1.5h the result is 5 * 3.6e12 / 10, or 30 minutes.
  constexpr size_t kSignificantDigits = 18;
  digits = digits.substr(0, kSignificantDigits);
  Nanos value = decimal_value(digits) * unit;
  for (size_t i = 0; i < digits.size(); ++i) value /= 10;
  return value;
}

std::optional<Nanos> pop_unit(std::string_view& text) {
  std::string word(pop_prefix(text, kMicroSign) ? kMicroSign : "");
  // The letters are taken as one run, so 1h30min splits at the digit while 1hmin is refused as an
  // unknown word. Case counts: m is a minute, M a month.
  word += pop_while(text, is_alpha);
  // Shorter word lists are padded with empty views, so an empty word would match the first unit
  // and make a bare 5 mean 5ns.
  if (word.empty()) return std::nullopt;
  for (const TimeUnit& unit : kTimeUnits) {
    if (std::ranges::count(unit.words, word) > 0) return unit.length.count();
  }
  return std::nullopt;
}

std::optional<Nanos> pop_term(std::string_view& text) {
  const std::string_view whole = pop_while(text, is_digit);
  const bool has_point = pop_prefix(text, ".");
  const std::string_view fraction = pop_while(text, is_digit);
  // Digits are required on both sides of a point: .5h and 1.h are refused.
  if (whole.empty() || (has_point && fraction.empty())) return std::nullopt;
  text = trim_start(text);
  const auto unit = pop_unit(text);
  text = trim_start(text);
  const Nanos count = decimal_value(whole);
  // Compared by division, as a capped count times a long unit could overflow 128 bits.
  if (!unit || count > kLimit / *unit) return std::nullopt;
  return count * *unit + fraction_of(*unit, fraction);
}

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
  text = trim(text);
  if (text == "0") return 0s;
  Nanos total = 0;
  // Runs at least once, so empty text is refused for want of a number.
  do {
    const auto term = pop_term(text);
    if (!term || total + *term >= kLimit) return std::nullopt;
    total += *term;
  } while (!text.empty());

  // One second is held back to leave room for the fraction. The cut is at 9223372035 seconds, so
  // 300y 500ms becomes 9223372035.5 seconds.
  constexpr Nanos kMaxSeconds = Duration::max().count() / kSecond - 1;
  return Duration(static_cast<int64_t>(std::min(total / kSecond, kMaxSeconds) * kSecond + total % kSecond));
}

std::string duration_text(Duration duration) {
  struct Scale {
    Duration unit;
    int decimals;
    std::string_view suffix;
  };
  for (const auto& [unit, decimals, suffix] : {Scale{1s, 9, "s"}, Scale{1ms, 6, "ms"}, Scale{1us, 3, "µs"}}) {
    if (duration < unit) continue;
    std::string fraction = fmt::format(".{:0{}}", (duration % unit).count(), decimals);
    // .500000000 becomes .5, and .000000000 becomes empty, because npos + 1 is 0.
    fraction.erase(fraction.find_last_not_of(".0") + 1);
    return fmt::format("{}{}{}", duration / unit, fraction, suffix);
  }
  return fmt::format("{}ns", duration.count());
}

std::optional<uint64_t> parse_size(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, uint64_t>, 5> kUnits{
      {{"GiB", 1 << 30}, {"MiB", 1 << 20}, {"KiB", 1 << 10}, {"B", 1}, {"", 1}}};
  text = trim(text);
  // The order of the units matters: 64KiB also ends with B, and the empty suffix matches any text,
  // so it stands last and the search always finds something.
  const auto& [suffix, bytes] =
      *std::ranges::find_if(kUnits, [&](const auto& unit) { return text.ends_with(unit.first); });
  text.remove_suffix(suffix.size());
  const auto count = parse_signed_integer<uint64_t>(trim_end(text));
  // 17179869184GiB would be exactly 2^64 bytes and is refused here before the product wraps to 0.
  if (!count || *count > UINT64_MAX / bytes) return std::nullopt;
  return *count * bytes;
}

std::optional<double> parse_percentage(std::string_view text) {
  if (!text.ends_with('%')) return std::nullopt;
  const std::string number(trim(text.substr(0, text.size() - 1)));
  // strtod takes every form of a decimal number, but also hexadecimal ones and "nan(...)".
  if (number.empty() || number.find_first_of("xX(") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // Trailing text such as the x of 10x% makes the whole refused.
  if (end != number.c_str() + number.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_file_mode(std::string_view text) {
  constexpr uint32_t kPermissionBits = 0777;
  // Read in base 8, so 0640 is 416. The setuid, setgid and sticky bits lie above the limit: 1777
  // is refused.
  const auto mode = parse_signed_integer<uint32_t>(text, 8);
  return mode && *mode <= kPermissionBits ? mode : std::nullopt;
}

}  // namespace glanth
