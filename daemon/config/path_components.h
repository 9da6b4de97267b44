// Compares paths by what they name rather than by how they are written, without asking the file system.
#pragma once

#include <string_view>
#include <vector>

namespace glanth {

// Equal for "/a//b/" and "/a/./b". An absolute path begins with an empty component.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace glanth
