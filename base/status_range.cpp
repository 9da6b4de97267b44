/*
 * Turns an option's integer or text into an inclusive range of HTTP statuses, and tests a status
 * against a list of such ranges. A single code becomes a range with equal ends; both ends of a
 * text range pass the same parsing and bounds check.
 */
#include "base/status_range.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr StatusRange kHttpStatuses{100, 599};

Result<uint16_t> validate_status_code(int64_t code) {
  // Checked at full width before narrowing: 65736 cast to uint16_t would pass as 200.
  if (code < kHttpStatuses.lo || code > kHttpStatuses.hi) {
    return fail("status {} outside {}-{}", code, kHttpStatuses.lo, kHttpStatuses.hi);
  }
  return static_cast<uint16_t>(code);
}

Result<uint16_t> parse_status_text(std::string_view text, StatusPadding padding) {
  const auto code = parse_signed_integer<int64_t>(padding == StatusPadding::Allowed ? trim(text) : text);
  if (!code) return fail("invalid status \"{}\"", text);
  return validate_status_code(*code);
}

}  // namespace

Result<StatusRange> parse_status_range(const Value& element, StatusPadding padding) {
  if (const auto* number = element.as<int64_t>()) {
    TRY_ASSIGN(const uint16_t code, validate_status_code(*number));
    return StatusRange{code, code};
  }
  const auto* text = element.as<std::string>();
  if (!text) return fail("must be a status code or \"lo-hi\" range");
  const auto sides = split_once(*text, '-');
  TRY_ASSIGN(const uint16_t lo, parse_status_text(sides ? sides->first : *text, padding));
  if (!sides) return StatusRange{lo, lo};
  TRY_ASSIGN(const uint16_t hi, parse_status_text(sides->second, padding));
  // Equal bounds pass: 200-200 means the same as 200.
  if (lo > hi) return fail("range \"{}\": lower bound exceeds upper bound", *text);
  return StatusRange{lo, hi};
}

// Both ends count, so 200-299 takes 299; an empty list accepts no status.
bool accepts_status(std::span<const StatusRange> ranges, unsigned status) {
  return std::ranges::any_of(ranges,
                             [=](StatusRange range) { return status >= range.lo && status <= range.hi; });
}

}  // namespace glanth
