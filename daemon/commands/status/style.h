// Colour and reverse video, by ANSI sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glanth {

// Without their line ends.
using Lines = std::vector<std::string>;

enum class ColorMode : uint8_t { Off, On };
enum class Color : uint8_t { Red, BoldRed, Yellow };

// On for a terminal, unless NO_COLOR is set, even to nothing.
ColorMode color_mode_of_stdout();

std::string paint(std::string_view text, Color color, ColorMode mode);

// In reverse video to its end, whatever colours it has inside.
std::string highlight_line(std::string_view line);

}  // namespace glanth
