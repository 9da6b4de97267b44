/*
 * Renders a configuration problem as one line, and finds the file it came from in the recorded key
 * origins.
 */
#include "daemon/config/problem.h"

#include <fmt/core.h>

#include "daemon/config/key_path.h"

namespace glanth {
namespace {

std::optional<std::string> key_origin(const KeyOrigins& origins, std::string_view path) {
  // If services.web.port has no origin, services.web is tried, then services. An empty key finds
  // nothing.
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

void add_origins(ConfigProblems& problems, const KeyOrigins& origins) {
  // Replaces an origin set earlier, even with nothing.
  for (ConfigProblem& problem : problems) problem.origin = key_origin(origins, problem.key);
}

}  // namespace glanth
