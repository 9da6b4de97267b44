/*
 * Cuts the bytes of a file descriptor into lines. next serves lines from buffer_, starting at
 * line_start_, and calls read_more only when no complete line is left there, so one read can
 * supply several calls.
 */
#include "plugin/line_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kReadSize = 16384;

// The bytes that can begin a character of several (RFC 3629, section 4).
constexpr uint8_t kLowestLead = 0xC2;
constexpr uint8_t kHighestLead = 0xF4;

IoResult<> require_utf8(std::string_view line) {
  const size_t index = valid_utf8_length(line);
  if (index == line.size()) return {};
  std::string_view rest = line.substr(index);
  const auto lead = static_cast<uint8_t>(rest.front());
  pop_char(rest);
  // If nothing follows the broken bytes and they begin like a longer character, the line ended in
  // the middle of it.
  const bool is_cut_short = rest.empty() && lead >= kLowestLead && lead <= kHighestLead;
  return std::unexpected(
      IoError::invalid_input(is_cut_short ? fmt::format("incomplete utf-8 byte sequence from index {}", index)
                                          : fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                                                        line.size() - rest.size() - index, index)));
}

}  // namespace

IoResult<std::optional<std::string>> LineReader::next() {
  size_t end = buffer_.find('\n', line_start_);
  while (end == std::string::npos) {
    TRY_ASSIGN(const size_t count, read_more());
    if (buffer_.empty()) return std::nullopt;
    // At the end of the input a last line without a line end is given one, so that it is still
    // returned. The call after that finds the buffer empty and reports the end.
    if (count == 0) buffer_ += '\n';
    // Only the new bytes are searched, or the line end just added.
    end = buffer_.find('\n', buffer_.size() - std::max<size_t>(count, 1));
  }
  std::string line = buffer_.substr(line_start_, end - line_start_);
  // Moved on before the check below, so a line that is not valid UTF-8 is skipped by the next
  // call.
  line_start_ = end + 1;
  if (line.ends_with('\r')) line.pop_back();
  TRY(require_utf8(line));
  return line;
}

IoResult<size_t> LineReader::read_more() {
  // Drops the lines already returned and sets line_start_ back to 0, so offsets found before this
  // call no longer hold.
  buffer_.erase(0, std::exchange(line_start_, 0));
  std::array<char, kReadSize> chunk;
  while (true) {
    const ssize_t count = ::read(input_, chunk.data(), chunk.size());
    if (count >= 0) {
      buffer_.append(chunk.data(), count);
      return count;
    }
    if (errno != EINTR) return fail_errno();
  }
}

}  // namespace glanth
