/*
 * Reads the [metrics] table: the listen addresses and the optional list of client networks. Bad
 * entries are reported at their own index and left out, so the rest are still checked.
 */
#include <set>

#include "base/ascii.h"
#include "daemon/config/addresses.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

std::optional<IpNetwork> parse_network(std::string_view text) {
  const auto parts = split_once(text, '/');
  if (!parts) return std::nullopt;
  const auto address = IpAddress::parse(parts->first);
  const auto prefix_length = parse_integer<uint8_t>(parts->second);
  if (!address || !prefix_length || *prefix_length > address->bytes().size() * 8) return std::nullopt;
  return IpNetwork{*address, *prefix_length};
}

std::optional<std::vector<IpNetwork>> get_allow(const TableReader& section) {
  const auto* entries = section.get<Array>("allow", "must be an array of CIDR strings");
  if (!entries) return std::nullopt;
  // An empty list is reported, yet still returned as a list: an absent one would mean that every
  // client is answered.
  if (entries->empty()) section.report("allow", "allow must not be empty");

  std::vector<IpNetwork> networks;
  std::set<std::string_view> seen;
  for (size_t i = 0; i < entries->size(); ++i) {
    const std::string path = section.path_of("allow", i);
    const auto* text = (*entries)[i].as<std::string>();
    const auto network = text ? parse_network(*text) : std::nullopt;
    if (!network) {
      section.report_at(path, R"(allow entry must be an address with a prefix length, such as "10.0.0.0/8")");
    } else if (!seen.insert(*text).second) {
      section.report_at(path, fmt::format(R"(duplicate allow entry "{}")", *text));
    } else {
      networks.push_back(*network);
    }
  }
  return networks;
}

}  // namespace

std::optional<MetricsConfig> parse_metrics_section(const TableReader& root) {
  const auto section = root.get_table("metrics");
  if (!section) return std::nullopt;
  section->walk_table_keys({"listen", "allow"});
  return MetricsConfig{.listen = parse_listen(*section, MetricsConfig::kDefaultPort),
                       .allow = get_allow(*section)};
}

}  // namespace glanth
