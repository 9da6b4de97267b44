#include "base/display.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/unicode_category.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kMaxDisplayChars = 512;

struct CharRange {
  char32_t first;
  char32_t last;
};

constexpr auto kInvisible = std::to_array<CharRange>({
    {0x00AD, 0x00AD},    // soft hyphen
    {0x061C, 0x061C},    // Arabic letter mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width characters, direction marks
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates, deprecated format characters
    {0xFEFF, 0xFEFF},    // byte order mark
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0xE0000, 0xE007F},  // tags
});

// The blocks of combining marks and variation selectors that belong to no one script.
constexpr auto kCombining = std::to_array<CharRange>({{0x0300, 0x036F},
                                                      {0x1AB0, 0x1AFF},
                                                      {0x1DC0, 0x1DFF},
                                                      {0x20D0, 0x20FF},
                                                      {0xFE00, 0xFE0F},
                                                      {0xFE20, 0xFE2F}});

bool is_among(std::span<const CharRange> ranges, char32_t character) {
  return std::ranges::any_of(
      ranges, [=](CharRange range) { return character >= range.first && character <= range.last; });
}

bool is_unsafe(char32_t character) {
  if (character < kInvisible.front().first) return is_control(character);
  return is_among(kInvisible, character);
}

void append_code_point(std::string& out, char32_t character) {
  out += fmt::format("\\u{{{:x}}}", uint32_t{character});
}

void append_safe(std::string& out, char32_t character) {
  switch (character) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    default:
      if (is_unsafe(character)) {
        append_code_point(out, character);
      } else {
        append_char(out, character);
      }
  }
}

// Shows as a blank that is no space, as nothing, or as whatever a font makes of it.
bool is_unprintable(char32_t character) {
  return character > '~' && (is_white_space(character) || is_nonprinting(character));
}

std::string with_escapes(std::string_view text, std::u32string_view quotes) {
  std::string out;
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (character == '\0') {
      out += "\\0";
    } else if (is_unprintable(character) || (out.empty() && is_among(kCombining, character))) {
      append_code_point(out, character);
    } else {
      if (character == '\\' || quotes.contains(character)) out += '\\';
      append_safe(out, character);
    }
  }
  return out;
}

}  // namespace

std::string display_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) append_safe(out, pop_char(text));
  return out;
}

std::string cap_display_text(std::string_view text) {
  std::string safe = display_safe(take_chars(text, kMaxDisplayChars + 1));
  if (count_chars(safe) <= kMaxDisplayChars) return safe;
  return fmt::format("{}…", take_chars(safe, kMaxDisplayChars - 1));
}

std::string quote_text(std::string_view text) {
  return '"' + with_escapes(text, U"\"") + '"';
}

std::string escape_text(std::string_view text) {
  return with_escapes(text, U"\"'");
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  for (const char character : bytes) {
    const auto byte = static_cast<uint8_t>(character);
    if (byte == '"' || byte == '\'' || byte == '\\') out += '\\';
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r') {
      append_safe(out, byte);
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

}  // namespace glanth
