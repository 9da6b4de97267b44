/*
 * Wraps text in ANSI sequences: a colour before and a reset after, or reverse video over a whole
 * line that may already hold painted parts. Both use the same reset sequence, and that is how the
 * highlighting finds where a colour ends.
 */
#include "daemon/commands/status/style.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace glanth {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kReverseVideo = "\x1b[7m";

std::string_view sequence_of(Color color) {
  switch (color) {
    case Color::Red: return "\x1b[31m";
    case Color::BoldRed: return "\x1b[1;31m";
    case Color::Yellow: return "\x1b[33m";
  }
  std::unreachable();
}

}  // namespace

ColorMode color_mode_of_stdout() {
  return ::isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") ? ColorMode::On : ColorMode::Off;
}

std::string paint(std::string_view text, Color color, ColorMode mode) {
  if (mode == ColorMode::Off) return std::string(text);
  return fmt::format("{}{}{}", sequence_of(color), text, kReset);
}

std::string highlight_line(std::string_view line) {
  std::string out(kReverseVideo);
  // A reset ends reverse video too, so each one is followed by a new start: red "a", reset, "b"
  // becomes reverse, red "a", reset, reverse, "b", reset.
  for (size_t reset = line.find(kReset); reset != std::string_view::npos; reset = line.find(kReset)) {
    out.append(line.substr(0, reset)).append(kReset).append(kReverseVideo);
    line.remove_prefix(reset + kReset.size());
  }
  return out.append(line).append(kReset);
}

}  // namespace glanth
