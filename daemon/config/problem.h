// What is wrong with a configuration, the key paths that say where, and the files that set those keys.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glanth {

struct ConfigProblem {
  std::string key;  // A key path; empty for a problem of a whole file.
  std::string message;
  std::optional<std::string> origin;
};

using ConfigProblems = std::vector<ConfigProblem>;

// "services.web.port: unknown key (in conf.d/web.toml)"
std::string problem_line(const ConfigProblem& problem);

// Whether TOML can write the key without quotes.
bool is_bare_key(std::string_view key);

// services.web, or services."a.b" for a key that is not bare. The top level is the empty prefix.
std::string key_path(std::string_view prefix, std::string_view key);

// dns.listen[0]
std::string element_path(std::string_view array_path, size_t index);

// For each key path outside arrays, the file that set it last. Empty without an include directory.
using KeyOrigins = std::map<std::string, std::string, std::less<>>;

// Gives each problem the file that set its key or, failing that, the nearest key around it.
void add_origins(ConfigProblems& problems, const KeyOrigins& origins);

}  // namespace glanth
