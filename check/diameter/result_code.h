// Judges a Diameter answer by its Result-Code (RFC 6733, section 7.1).
#pragma once

#include <string_view>

#include "base/check_error.h"
#include "check/diameter/message.h"

namespace glanth {

// A refusal begins with the answer's name: "cea: 3010 DIAMETER_UNKNOWN_PEER".
CheckResult<> diameter_result_code(const DiameterMessage& answer, std::string_view answer_name);

}  // namespace glanth
