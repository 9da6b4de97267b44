// JSON text to a Value, strictly by RFC 8259.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

// Takes one value, nested at most 127 deep, with nothing but white space around it. An error reads
// "{what} at line {n} column {n}".
Result<Value> parse_json(std::string_view text);

}  // namespace glanth
