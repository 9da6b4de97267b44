// The live view's screen: a few lines that stay at the top, a body that scrolls, and a footer if it must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/colour.h"
#include "daemon/commands/status/lines.h"

namespace glanth {

enum class Scroll : uint8_t { LineUp, LineDown, PageUp, PageDown, Top, Bottom };

class Screen {
 public:
  explicit Screen(ColourMode colour) : colour_(colour) {}

  void show(Lines top, Lines body);
  void resize(size_t height);
  void scroll(Scroll step);

  // The bytes that repaint the terminal in place, so that nothing flickers.
  std::string frame();

 private:
  bool overflows() const { return top_.size() + body_.size() > height_; }
  size_t page_size() const;
  size_t last_offset() const;

  ColourMode colour_;
  size_t height_ = 1;
  Lines top_;
  Lines body_;
  size_t offset_ = 0;  // Of the first line of the body that is shown.
};

}  // namespace glanth
