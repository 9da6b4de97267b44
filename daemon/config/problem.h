// What is wrong with a configuration, under which key, and in which of its files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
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

// For each key path outside arrays, the file that set it last. Empty without an include directory.
using KeyOrigins = std::map<std::string, std::string, std::less<>>;

// Gives each problem the file that set its key or, failing that, the nearest key around it.
void add_origins(ConfigProblems& problems, const KeyOrigins& origins);

}  // namespace glanth
