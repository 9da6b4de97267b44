// A LookupReport as `glanth lookup` prints it, with the final line end.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/commands/lookup/report.h"

namespace glanth {

enum class Detail : uint8_t { Answer, Explanation };

// Empty for a failure that is not explained.
std::string render_lookup_text(const LookupReport& report, Detail detail);

std::string render_lookup_json(const LookupReport& report, Detail detail);

}  // namespace glanth
