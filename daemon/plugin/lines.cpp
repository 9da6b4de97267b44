#include "daemon/plugin/lines.h"

#include <array>

#include "base/display.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kQuotedChars = 200;
constexpr size_t kReadSize = 8192;

}  // namespace

std::string PluginLine::quoted() const {
  return quote_text(take_chars(text, kQuotedChars));
}

void LineSplitter::feed(std::string_view bytes) {
  buffer_.erase(0, std::exchange(start_, 0));
  if (skipping_) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    skipping_ = false;
  }
  buffer_ += bytes;
}

std::optional<PluginLine> LineSplitter::next() {
  const size_t end = buffer_.find('\n', start_);
  const bool is_complete = end != std::string::npos;
  std::string_view line = std::string_view(buffer_).substr(start_, end - start_);
  const bool too_long = line.size() > kMaxPluginLineSize;
  if (!is_complete && !too_long) return std::nullopt;
  start_ = is_complete ? end + 1 : buffer_.size();
  skipping_ = !is_complete;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return PluginLine{utf8_lossy(line.substr(0, kMaxPluginLineSize)), too_long};
}

std::optional<PluginLine> LineSplitter::finish() {
  if (start_ == buffer_.size()) return std::nullopt;
  feed("\n");
  return next();
}

Task<std::optional<PluginLine>> PluginOutput::read_line() {
  // One read may bring thousands of lines, and the loop has other work.
  co_await Cooperate();
  while (true) {
    if (auto line = lines_.next()) co_return line;
    std::array<char, kReadSize> buffer;
    const auto count = co_await pipe_.read_some(buffer);
    if (!count) co_return std::nullopt;
    if (*count == 0) co_return lines_.finish();
    lines_.feed({buffer.data(), *count});
  }
}

}  // namespace glanth
