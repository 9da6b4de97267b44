#include "daemon/config/problem.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/ascii.h"

namespace glanth {
namespace {

// The path without its last index or key; empty at the top level.
std::string_view enclosing_path(std::string_view path) {
  const char separator = path.ends_with(']') ? '[' : '.';
  size_t length = 0;
  bool quoted = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '"') quoted = !quoted;
    if (path[i] == separator && (separator == '[' || !quoted)) length = i;
  }
  return path.substr(0, length);
}

std::optional<std::string> key_origin(const KeyOrigins& origins, std::string_view path) {
  for (; !path.empty(); path = enclosing_path(path)) {
    if (const auto origin = origins.find(path); origin != origins.end()) return origin->second;
  }
  return std::nullopt;
}

}  // namespace

std::string problem_line(const ConfigProblem& problem) {
  std::string line = problem.key.empty() ? problem.message : problem.key + ": " + problem.message;
  if (problem.origin) line += fmt::format(" (in {})", *problem.origin);
  return line;
}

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

void add_origins(ConfigProblems& problems, const KeyOrigins& origins) {
  for (ConfigProblem& problem : problems) problem.origin = key_origin(origins, problem.key);
}

}  // namespace glanth
