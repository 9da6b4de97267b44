/*
 * Keeps the lines of the live view and a scroll offset, and composes them into one string that
 * redraws the terminal. The top lines stay in place while the body scrolls beneath them, with a
 * footer when not everything fits. show() leaves the offset alone, so a refresh does not move the
 * reader.
 */
#include "daemon/commands/status/screen.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/saturating.h"

namespace glanth {
namespace {

constexpr std::string_view kCursorHome = "\x1b[H";
// Each line overwrites the old one and erases only what is left of it, so the screen is never
// blank between frames.
constexpr std::string_view kEraseToNextLine = "\x1b[K\r\n";
constexpr std::string_view kEraseTheRest = "\x1b[K\x1b[J";

}  // namespace

void Screen::show(Lines top, Lines body) {
  top_ = std::move(top);
  body_ = std::move(body);
}

void Screen::resize(size_t height) {
  height_ = std::max<size_t>(height, 1);
}

void Screen::scroll(Scroll step) {
  switch (step) {
    case Scroll::LineUp: offset_ = saturating_sub(offset_, 1); break;
    case Scroll::LineDown: offset_ += 1; break;
    case Scroll::PageUp: offset_ = saturating_sub(offset_, page_size()); break;
    case Scroll::PageDown: offset_ += page_size(); break;
    case Scroll::Top: offset_ = 0; break;
    case Scroll::Bottom: offset_ = last_offset(); break;
  }
  // The steps down may go too far; this brings them back to the last full page.
  offset_ = std::min(offset_, last_offset());
}

std::string Screen::frame() {
  // The body may have shrunk or the height changed since the last scroll.
  offset_ = std::min(offset_, last_offset());
  const size_t end = std::min(offset_ + page_size(), body_.size());
  Lines lines = top_;
  lines.insert(lines.end(), body_.begin() + offset_, body_.begin() + end);
  if (overflows()) {
    const std::string footer = fmt::format("-- lines {}-{} of {}  PgUp/PgDn Up/Down Home/End  q quit --",
                                           offset_ + 1, end, body_.size());
    lines.push_back(colour_ == ColourMode::On ? highlight_line(footer) : footer);
  }
  // A page has at least one line even if there is no room for it, so a very low screen needs this
  // cut.
  lines.resize(std::min(lines.size(), height_));
  // No line end follows the last line, as it would scroll a full screen.
  return fmt::format("{}{}{}", kCursorHome, join(lines, kEraseToNextLine), kEraseTheRest);
}

size_t Screen::page_size() const {
  const size_t footer_lines = overflows() ? 1 : 0;
  return std::max<size_t>(saturating_sub(height_, top_.size() + footer_lines), 1);
}

size_t Screen::last_offset() const {
  return saturating_sub(body_.size(), page_size());
}

}  // namespace glanth
