/*
 * Accepts or refuses a host with an optional port, and builds a request target from a path and its
 * query. A host passes as an IP address or as a domain, and is_domain turns away what ends in a
 * number. Path and query are encoded apart, since each has its own reserved set and dot segments
 * are resolved in the path alone.
 */
#include "daemon/checker/url.h"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

#include "base/address.h"
#include "base/ascii.h"

namespace glanth {
namespace {

constexpr std::string_view kForbiddenInDomain = "#%/:<>?@[\\]^|";
constexpr std::string_view kEncodedInPath = "\"<>`{}";
constexpr std::string_view kEncodedInQuery = "\"<>'";

bool is_optional_port(std::string_view text) {
  return text.empty() || (text.starts_with(':') && parse_integer<uint16_t>(text.substr(1)));
}

// URL parsers take such a host for an IPv4 address, as in 1.2.3 or 0x7f.1.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string label = to_lower(split(host, '.').back());
  if (label.starts_with("0x")) return label.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
  return !label.empty() && std::ranges::all_of(label, is_digit);
}

bool is_domain(std::string_view host) {
  const auto is_allowed = [](char c) { return is_graphic(c) && !kForbiddenInDomain.contains(c); };
  return !host.empty() && std::ranges::all_of(host, is_allowed) && !ends_in_number(host);
}

// A '%' is in neither reserved set, so escapes already in the text stay: "a%20b c" gives
// "a%20b%20c".
std::string percent_encode(std::string_view text, std::string_view reserved) {
  std::string encoded;
  for (const char c : text) {
    if (is_graphic(c) && !reserved.contains(c)) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", static_cast<uint8_t>(c));
    }
  }
  return encoded;
}

// Needs a non-empty path, as substr(1) throws on an empty one. "/a/./b/../c" gives "/a/c", and a
// parent segment at the root is dropped.
std::string encode_path(std::string_view path) {
  std::vector<std::string> kept;
  bool ends_in_dots = false;
  for (const std::string_view segment : split(path.substr(1), '/')) {
    const std::string lower = to_lower(segment);
    const bool is_parent = lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    ends_in_dots = is_parent || lower == "." || lower == "%2e";
    if (is_parent && !kept.empty()) kept.pop_back();
    if (!ends_in_dots) kept.push_back(percent_encode(segment, kEncodedInPath));
  }
  // The empty last piece keeps the closing slash, so "/a/b/.." gives "/a/".
  if (ends_in_dots) kept.emplace_back();
  return "/" + join(kept, "/");
}

}  // namespace

bool is_host_with_optional_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto pieces = split_once(text.substr(1), ']');
    const auto address = pieces ? IpAddress::parse(pieces->first) : std::nullopt;
    return address && address->is_v6() && is_optional_port(pieces->second);
  }
  // A bare "::1" is cut to an empty host here and refused, so IPv6 needs its brackets.
  const std::string_view host = text.substr(0, text.find(':'));
  return (IpAddress::parse(host) || is_domain(host)) && is_optional_port(text.substr(host.size()));
}

std::optional<std::string> host_header_name(std::string_view host_header) {
  const std::string_view host = host_header.substr(0, host_header.find(':'));
  if (!is_domain(host)) return std::nullopt;
  return to_lower(host);
}

std::string request_target(std::string_view path) {
  while (path.ends_with(' ')) path.remove_suffix(1);
  const std::string_view before_query = path.substr(0, path.find('?'));
  return encode_path(before_query) + percent_encode(path.substr(before_query.size()), kEncodedInQuery);
}

}  // namespace glanth
