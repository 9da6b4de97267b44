#include "base/colour.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace glanth {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kReverseVideo = "\x1b[7m";

std::string_view sequence_of(Colour colour) {
  switch (colour) {
    case Colour::Red: return "\x1b[31m";
    case Colour::BoldRed: return "\x1b[1;31m";
    case Colour::Green: return "\x1b[32m";
    case Colour::Yellow: return "\x1b[33m";
    case Colour::Blue: return "\x1b[34m";
    case Colour::Magenta: return "\x1b[35m";
    case Colour::Dim: return "\x1b[2m";
    case Colour::Italic: return "\x1b[3m";
  }
  std::unreachable();
}

}  // namespace

ColourMode colour_mode_of(int fd) {
  return ::isatty(fd) && !std::getenv("NO_COLOR") ? ColourMode::On : ColourMode::Off;
}

std::string paint(std::string_view text, Colour colour, ColourMode mode) {
  if (mode == ColourMode::Off) return std::string(text);
  return fmt::format("{}{}{}", sequence_of(colour), text, kReset);
}

std::string highlight_line(std::string_view line) {
  std::string out(kReverseVideo);
  for (size_t reset = line.find(kReset); reset != std::string_view::npos; reset = line.find(kReset)) {
    out.append(line.substr(0, reset)).append(kReset).append(kReverseVideo);
    line.remove_prefix(reset + kReset.size());
  }
  return out.append(line).append(kReset);
}

}  // namespace glanth
