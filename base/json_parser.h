// JSON text to a Value, strictly by RFC 8259.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

// Takes one value, nested at most 127 deep, with nothing but white space around it. An error reads
// "{what} at line {n} column {n}".
Result<Value> parse_json(std::string_view text);

// Also takes what RFC 8259's grammar allows but a strict reader refuses: a number beyond the range of a
// double becomes an infinite double, which is no integer, and a string with an unpaired surrogate escape
// becomes an empty object, which is no text (in a key, the escape becomes U+FFFD). For a message whose
// unknown members must be skipped whatever they hold, while the members it reads stay as strict as ever.
Result<Value> parse_json_grammar(std::string_view text);

}  // namespace glanth
