/*
 * Splits at slashes and drops empty and "." components.
 */
#include "daemon/config/path_components.h"

#include "base/ascii.h"

namespace glanth {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  // Keeps /a apart from a; ".." stays as written.
  if (path.starts_with('/')) components.emplace_back();
  for (const std::string_view component : split(path, '/')) {
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

}  // namespace glanth
