// Configurations from TOML text, with the built-in checkers. For tests that link daemon_config.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "daemon/checker/builtin.h"
#include "daemon/config/toml_parser.h"
#include "daemon/config/validate.h"

namespace glanth {

inline std::vector<std::string> problem_lines(const ConfigProblems& problems) {
  std::vector<std::string> lines;
  for (const ConfigProblem& problem : problems) lines.push_back(problem_line(problem));
  return lines;
}

inline Table table_of(std::string_view toml) {
  auto table = parse_toml(toml, "test.toml");
  if (!table) throw std::invalid_argument(table.error());
  return *std::move(table);
}

inline Result<Config, ConfigProblems> validate_text(std::string_view toml) {
  return validate_config({.table = table_of(toml)}, builtin_checkers());
}

// Throws unless the text is valid.
inline Config config_of(std::string_view toml) {
  auto config = validate_text(toml);
  if (!config) throw std::invalid_argument(join(problem_lines(config.error()), "\n"));
  return *std::move(config);
}

}  // namespace glanth
