/*
 * Builds the hashed text as one table of checker identity, options and time-out in milliseconds,
 * written as JSON.
 */
#include "daemon/config/check_digest.h"

#include "base/encoding.h"
#include "base/hash.h"
#include "base/json_writer.h"

namespace glanth {
namespace {

// In bytes of the SHA-256 sum; 16 of them print as the 32 digits promised.
constexpr size_t kDigestSize = 16;

// Keeps a date-time apart from the string of the same text.
void wrap_date_times(Value& value) {
  if (const auto* time = value.as<DateTime>()) {
    // The new table is not descended into, so a date-time is wrapped once.
    value = Table{{"$__toml_private_datetime", time->text}};
  } else if (auto* items = value.as<Array>()) {
    for (Value& item : *items) wrap_date_times(item);
  } else if (auto* members = value.as<Table>()) {
    for (auto& [key, member] : *members) wrap_date_times(member);
  }
}

}  // namespace

std::string check_digest(std::string_view checker_identity, const Table& options, Duration timeout) {
  Value definition = Table{
      {"checker", std::string(checker_identity)}, {"options", options}, {"timeout_ms", to_millis(timeout)}};
  // Works on the copy in `definition`; the caller's options keep their date-times.
  wrap_date_times(definition);
  return to_hex(sha256(to_json(definition)).substr(0, kDigestSize));
}

}  // namespace glanth
