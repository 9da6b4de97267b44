// Cuts what a plugin writes into lines, and never holds much more than the longest line allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_fd.h"

namespace glanth {

inline constexpr size_t kMaxPluginLineSize = 65536;

struct PluginLine {
  std::string text;       // Valid UTF-8, without the line end.
  bool too_long = false;  // The text is then its beginning, and the rest is thrown away.

  // The beginning of the text, as a message shows it.
  std::string quoted() const;
};

class LineSplitter {
 public:
  void feed(std::string_view bytes);

  // Nothing while more bytes are needed.
  std::optional<PluginLine> next();

  // At the end of the stream: the last line, if it has no line feed.
  std::optional<PluginLine> finish();

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool skipping_ = false;
};

class PluginOutput {
 public:
  explicit PluginOutput(AsyncFd pipe) : pipe_(std::move(pipe)) {}

  // Nothing once the stream has ended or failed.
  Task<std::optional<PluginLine>> read_line();

 private:
  AsyncFd pipe_;
  LineSplitter lines_;
};

}  // namespace glanth
