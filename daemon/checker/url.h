// The pieces of a URL that an `http` check is configured with, by the rules of the WHATWG URL Standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glanth {

// A DNS name, an IPv4 address or an IPv6 address in brackets, with an optional port.
bool is_host_with_optional_port(std::string_view text);

// The DNS name in such a text, in lower case; nothing for an address.
std::optional<std::string> host_header_name(std::string_view host_header);

// A path with its query as a request line carries it: percent-encoded, and without dot segments.
std::string request_target(std::string_view path);

}  // namespace glanth
