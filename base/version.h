// The version that both programs report.
#pragma once

#include <string_view>

namespace glanth {

std::string_view version();

}  // namespace glanth
