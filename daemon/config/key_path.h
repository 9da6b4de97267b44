// The texts that say where in a configuration a value stands.
#pragma once

#include <string>
#include <string_view>

namespace glanth {

// Whether TOML can write the key without quotes.
bool is_bare_key(std::string_view key);

// services.web, or services."a.b" for a key that is not bare. The top level is the empty prefix.
std::string key_path(std::string_view prefix, std::string_view key);

// dns.listen[0]
std::string element_path(std::string_view array_path, size_t index);

// The path without its last index or key; empty at the top level.
std::string_view enclosing_path(std::string_view path);

}  // namespace glanth
