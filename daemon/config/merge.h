// Lays one configuration file over those before it.
#pragma once

#include <string_view>

#include "base/value.h"
#include "daemon/config/problem.h"

namespace glanth {

// Tables merge key by key at every depth; any other value, an array too, is replaced as a whole. The file
// becomes the origin of every key that it sets.
void merge_include(Table& target, Table source, std::string_view file, KeyOrigins& origins);

}  // namespace glanth
