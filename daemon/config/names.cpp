/*
 * Checks on names already normalised; capitals are refused, not folded.
 */
#include "daemon/config/names.h"

#include <algorithm>

#include "base/ascii.h"

namespace glanth {

bool is_dns_label(std::string_view label) {
  constexpr size_t kMaxLength = 63;
  const auto is_allowed = [](char c) { return (is_alnum(c) && c == to_lower(c)) || c == '-'; };
  return !label.empty() && label.size() <= kMaxLength && std::ranges::all_of(label, is_allowed) &&
         !label.starts_with('-') && !label.ends_with('-');
}

bool check_dns_name(std::string_view name) {
  return name.size() <= kMaxDnsNameLength && std::ranges::all_of(split(name, '.'), is_dns_label);
}

bool is_inside_zone(std::string_view name, std::string_view zone) {
  if (!name.ends_with(zone)) return false;
  // What is left must end at a label: for the zone svc.glanth, web.svc.glanth leaves "web." and
  // passes, while mysvc.glanth leaves "my" and fails.
  name.remove_suffix(zone.size());
  return name.empty() || name.ends_with('.');
}

}  // namespace glanth
