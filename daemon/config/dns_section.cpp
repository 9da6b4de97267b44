/*
 * Turns the [dns] table into a `DnsConfig`, reporting each bad value against its key. A getter
 * returns nothing for a bad value and the built-in default takes its place, so one pass can report
 * several problems.
 */
#include "base/ascii.h"
#include "daemon/config/addresses.h"
#include "daemon/config/names.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

// Leaves room for the mailbox of the zone's SOA record.
constexpr size_t kMaxZoneLength = kMaxDnsNameLength - std::string_view("hostmaster.").size();
constexpr int64_t kMaxRateLimit = 1'000'000;

std::optional<std::string> get_zone(const TableReader& section) {
  const std::string* text = section.get_string("zone");
  if (!text) return std::nullopt;
  // Normalised before it is checked, so the rules and the length apply to the form that is stored.
  std::string zone = normalize_dns_name(*text);
  if (!check_dns_name(zone)) {
    section.report("zone",
                   "invalid zone name: labels of [a-z0-9-], 1-63 characters each, 253 characters total");
  } else if (zone.size() > kMaxZoneLength) {
    section.report("zone", fmt::format("zone name longer than {} characters", kMaxZoneLength));
  } else {
    return zone;
  }
  return std::nullopt;
}

std::optional<uint32_t> get_rate_limit(const TableReader& section) {
  const auto* limit = section.get<int64_t>("rate_limit", "must be an integer");
  if (!limit) return std::nullopt;
  // The range is checked before the cast, as -1 would otherwise turn into 4294967295. Zero passes
  // and means no limit.
  if (*limit >= 0 && *limit <= kMaxRateLimit) return static_cast<uint32_t>(*limit);
  section.report("rate_limit", fmt::format("rate_limit must be 0 to {}", kMaxRateLimit));
  return std::nullopt;
}

}  // namespace

std::optional<DnsConfig> parse_dns_section(const TableReader& root) {
  const auto section = root.get_table("dns");
  if (!section) return std::nullopt;
  section->walk_table_keys({"listen", "zone", "ttl", "rate_limit"});

  DnsConfig dns;
  dns.listen = parse_listen(*section, DnsConfig::kDefaultPort);
  dns.zone = get_zone(*section).value_or(dns.zone);
  dns.ttl = section->get_whole_seconds("ttl").value_or(dns.ttl);
  dns.rate_limit = get_rate_limit(*section).value_or(dns.rate_limit);
  return dns;
}

}  // namespace glanth
