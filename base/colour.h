// Colour and reverse video, by ANSI sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glanth {

enum class ColourMode : uint8_t { Off, On };
enum class Colour : uint8_t { Red, BoldRed, Green, Yellow, Blue, Magenta, Dim, Italic };

// On for a terminal, unless NO_COLOR is set, even to nothing.
ColourMode colour_mode_of(int fd);

std::string paint(std::string_view text, Colour colour, ColourMode mode);

// In reverse video to its end, whatever colours it has inside.
std::string highlight_line(std::string_view line);

}  // namespace glanth
