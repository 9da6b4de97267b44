/*
 * Writes and takes apart the dotted paths that name a value's place, such as
 * services."a.b".backends[0].
 */
#include "daemon/config/key_path.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/ascii.h"

namespace glanth {

bool is_bare_key(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
}

std::string key_path(std::string_view prefix, std::string_view key) {
  const std::string_view quote = is_bare_key(key) ? "" : "\"";
  return fmt::format("{}{}{}{}{}", prefix, prefix.empty() ? "" : ".", quote, key, quote);
}

std::string element_path(std::string_view array_path, size_t index) {
  return fmt::format("{}[{}]", array_path, index);
}

std::string_view enclosing_path(std::string_view path) {
  // A path ending in an index loses its last "[", any other its last dot outside quotes:
  // dns.listen[0] gives dns.listen, and services."a.b" gives services, as the dot in "a.b" is
  // quoted. With no separator the length stays 0.
  const char separator = path.ends_with(']') ? '[' : '.';
  size_t length = 0;
  bool quoted = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '"') quoted = !quoted;
    if (path[i] == separator && (separator == '[' || !quoted)) length = i;
  }
  return path.substr(0, length);
}

}  // namespace glanth
