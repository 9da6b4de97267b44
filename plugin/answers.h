// The answers that a plugin builds, cut to fit well inside the daemon's limit on a line.
#pragma once

#include "base/check_error.h"
#include "plugin/messages.h"

namespace glanth {

// Valid UTF-8 of at most 512 characters, and an ellipsis if there were more.
std::string cut_reason(std::string_view text);

Response::Validate validate_answer(uint64_t id, OptionErrors errors);
Response::Check check_answer(uint64_t id, const CheckResult<>& result);

}  // namespace glanth
