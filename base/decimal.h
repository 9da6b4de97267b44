// Numbers with a fraction, as text without an exponent.
#pragma once

#include <cstdint>
#include <string>

namespace glanth {

// The fewest digits that read back the same: "0.25", "3", "-inf", "nan".
std::string shortest_decimal(double number);

// Seconds, rounded to one decimal and without a unit: "2.4".
std::string rounded_seconds(uint64_t millis);

}  // namespace glanth
