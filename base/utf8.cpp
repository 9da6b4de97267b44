/*
 * Reads UTF-8 through one strict decoder, which the validating, repairing, counting and trimming
 * functions share. They shrink a view from the front, and the difference in size from the original
 * view tells how many bytes have been read.
 */
#include "base/utf8.h"

#include <cstdint>
#include <optional>

namespace glanth {
namespace {

bool is_continuation(char byte) {
  return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

// RFC 3629, section 4. The narrower ranges of the second byte exclude overlong forms and surrogates.
std::optional<char32_t> pop_valid_char(std::string_view& text) {
  const auto lead = static_cast<uint8_t>(text.front());
  // The lead goes even when it proves invalid, so every call makes progress and the callers' loops
  // end.
  text.remove_prefix(1);
  if (lead < 0x80) return lead;
  // 80 to BF cannot start a character, C0 and C1 would start only overlong forms, and F5 upwards
  // would pass U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return std::nullopt;

  const int tail = 1 + int{lead >= 0xE0} + int{lead >= 0xF0};
  uint8_t lowest = 0x80;
  uint8_t highest = 0xBF;
  if (lead == 0xE0) lowest = 0xA0;
  if (lead == 0xF0) lowest = 0x90;
  if (lead == 0xED) highest = 0x9F;
  if (lead == 0xF4) highest = 0x8F;

  // Keeps the lead's payload bits: for E2, tail is 2, the mask is 0x0F and the result 2.
  char32_t character = lead & (0x3F >> tail);
  for (int i = 0; i < tail; ++i) {
    if (text.empty()) return std::nullopt;
    const auto byte = static_cast<uint8_t>(text.front());
    // The offending byte stays in the text and starts the next character: E2 82 41 reads as
    // U+FFFD, then "A".
    if (byte < lowest || byte > highest) return std::nullopt;
    character = character << 6 | (byte & 0x3F);
    text.remove_prefix(1);
    lowest = 0x80;
    highest = 0xBF;
  }
  return character;
}

}  // namespace

char32_t pop_char(std::string_view& text) {
  return pop_valid_char(text).value_or(kReplacementChar);
}

void append_char(std::string& text, char32_t character) {
  if (character < 0x80) {
    text += static_cast<char>(character);
    return;
  }
  const int tail = 1 + int{character >= 0x800} + int{character >= 0x10000};
  // The cast keeps the low byte. For U+20AC, tail is 2: 0xFF80 >> 2 ends in E0, and 0x20AC >> 12
  // is 2, which gives E2; the loop adds 82 and AC.
  text += static_cast<char>(0xFF80 >> tail | character >> 6 * tail);
  for (int i = tail - 1; i >= 0; --i) text += static_cast<char>(0x80 | (character >> 6 * i & 0x3F));
}

size_t valid_utf8_length(std::string_view bytes) {
  size_t length = 0;
  for (std::string_view rest = bytes; !rest.empty() && pop_valid_char(rest);) {
    // Moves only after a whole valid character, so the bytes taken from a broken one are not
    // counted.
    length = bytes.size() - rest.size();
  }
  return length;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) append_char(text, pop_char(bytes));
  return text;
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); ++count) pop_char(text);
  return count;
}

std::string_view take_chars(std::string_view text, size_t count) {
  std::string_view rest = text;
  for (; count > 0 && !rest.empty(); --count) pop_char(rest);
  return text.substr(0, text.size() - rest.size());
}

// A continuation byte just past the cut means that the cut falls inside a character. "é" is C3 A9,
// so a size of 1 becomes 0.
std::string_view take_bytes(std::string_view text, size_t size) {
  while (size > 0 && size < text.size() && is_continuation(text[size])) --size;
  return text.substr(0, size);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  for (std::string_view rest = text; !rest.empty() && is_white_space(pop_char(rest));) text = rest;
  return text;
}

std::string_view trim_end(std::string_view text) {
  size_t end = 0;
  for (std::string_view rest = text; !rest.empty();) {
    // Inner white space is kept, because a later visible character moves the end past it: for "a b
    // " the end goes to 1, then 3.
    if (!is_white_space(pop_char(rest))) end = text.size() - rest.size();
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

}  // namespace glanth
