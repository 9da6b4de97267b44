// Reads TOML text into a table.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

// The text must be valid UTF-8. The first error reads "file:line:column: invalid TOML: ...", with the column
// counted in bytes.
Result<Table> parse_toml(std::string_view text, std::string_view file);

}  // namespace glanth
