// What every view of `status` but JSON is made of.
#pragma once

#include <string>
#include <vector>

namespace glanth {

// Without their line ends.
using Lines = std::vector<std::string>;

}  // namespace glanth
