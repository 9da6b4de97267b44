// The rules for the names that a configuration gives: of sites, of services and of the DNS zone.
#pragma once

#include <string_view>

namespace glanth {

inline constexpr size_t kMaxDnsNameLength = 253;

// 1 to 63 characters of [a-z0-9-], with no "-" at either end.
bool is_dns_label(std::string_view label);

// Whether a normalised name is labels joined by dots, and not too long.
bool check_dns_name(std::string_view name);

// Whether a normalised name is the zone or lies below it.
bool is_inside_zone(std::string_view name, std::string_view zone);

}  // namespace glanth
