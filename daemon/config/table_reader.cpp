/*
 * Looks up keys in one table, checks their types and converts the values, on top of the template
 * `get`. Narrower readers build on wider ones: whole seconds come from a duration, which comes
 * from a string. Each step notes its own problem and returns nothing, so the step above passes the
 * absence on without a second message. The methods are const and still add problems, because the
 * list is held by reference.
 */
#include "daemon/config/table_reader.h"

#include <algorithm>

#include "base/ascii.h"
#include "daemon/config/names.h"
#include "daemon/config/quantities.h"

namespace glanth {

void TableReader::report_at(std::string path, std::string_view message) const {
  problems_.push_back({std::move(path), std::string(message)});
}

// Presence is all that counts: a value of the wrong type passes here and is left to its typed
// reader.
void TableReader::require(std::string_view key, std::string_view message) const {
  if (!has(key)) report(key, message);
}

// Covers this table's own keys only. A nested table needs a call on its own reader.
void TableReader::walk_table_keys(std::initializer_list<std::string_view> allowed,
                                  std::span<const std::string_view> also_allowed) const {
  for (const auto& [key, value] : table_) {
    if (std::ranges::count(allowed, key) + std::ranges::count(also_allowed, key) == 0) {
      report(key, "unknown key");
    }
  }
}

std::optional<TableReader> TableReader::get_table(std::string_view key) const {
  const auto* table = get<Table>(key, "must be a table");
  if (!table) return std::nullopt;
  // The new reader refers to the nested table and the shared list, so both must outlive it.
  return enter(*table, path_of(key));
}

const std::string* TableReader::get_string(std::string_view key) const {
  return get<std::string>(key, "must be a string");
}

std::optional<bool> TableReader::get_bool(std::string_view key) const {
  const auto* flag = get<bool>(key, fmt::format("{} must be true or false", key));
  if (!flag) return std::nullopt;
  return *flag;
}

std::optional<Duration> TableReader::get_duration(std::string_view key) const {
  const std::string* text = get_string(key);
  if (!text) return std::nullopt;
  const auto duration = parse_duration(*text);
  if (!duration) report(key, fmt::format(R"(invalid duration "{}", use e.g. "500ms" or "2s")", *text));
  return duration;
}

std::optional<uint32_t> TableReader::get_whole_seconds(std::string_view key) const {
  const auto duration = get_duration(key);
  if (!duration) return std::nullopt;
  // "1500ms" leaves a remainder of 500ms and is refused, while "3600s" passes both tests. The cast
  // below therefore gets 3600 at most.
  if (*duration % 1s != 0s) {
    report(key, fmt::format("{} must be whole seconds", key));
  } else if (*duration > 3600s) {
    report(key, fmt::format("{} above 3600s", key));
  } else {
    return static_cast<uint32_t>(*duration / 1s);
  }
  return std::nullopt;
}

std::optional<std::string> TableReader::get_site_label() const {
  const std::string* text = get_string("site");
  if (!text) return std::nullopt;
  // Lowered before the test, so that "EU-1" is accepted as "eu-1".
  std::string label = to_lower(*text);
  if (is_dns_label(label)) return label;
  report("site", "invalid site label: 1-63 characters of [a-z0-9-], not starting or ending with -");
  return std::nullopt;
}

std::optional<SocketAddress> TableReader::read_address(const Value& value, std::string path,
                                                       std::string_view subject) const {
  const auto address = parse_address(value);
  if (!address) {
    report_at(
        std::move(path),
        fmt::format("{} must be an IP literal with port: IPv4:port or [IPv6]:port, port 1-65535", subject));
  }
  return address;
}

std::optional<SocketAddress> parse_address(const Value& value) {
  // A value that is no string ends up like one that does not parse: no address.
  const auto* text = value.as<std::string>();
  const auto address = text ? SocketAddress::parse(*text) : std::nullopt;
  return address && address->port != 0 ? address : std::nullopt;
}

}  // namespace glanth
