// Measures how deeply a TOML text nests before it is parsed. The parser puts no limit on dotted keys, and
// both it and we walk its tree by recursion.
#pragma once

#include <optional>
#include <string_view>

namespace glanth {

inline constexpr size_t kMaxTomlNesting = 100;

// The offset of the dot or bracket at which a table header, or a key with its value, gets too deep.
std::optional<size_t> find_excess_nesting(std::string_view text);

}  // namespace glanth
