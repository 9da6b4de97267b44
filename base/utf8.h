// UTF-8: validation, repair, and counting and cutting by characters (Unicode scalar values).
#pragma once

#include <string>
#include <string_view>

namespace glanth {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Removes the first character of a non-empty text. An invalid sequence reads as one U+FFFD for each of its
// maximal subparts (Unicode, section 3.9).
char32_t pop_char(std::string_view& text);

void append_char(std::string& text, char32_t character);

// The length in bytes of the longest prefix that is valid.
size_t valid_utf8_length(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_length(bytes) == bytes.size();
}

// The bytes with U+FFFD in place of every invalid sequence.
std::string utf8_lossy(std::string_view bytes);

size_t count_chars(std::string_view text);

// The first `count` characters.
std::string_view take_chars(std::string_view text, size_t count);

// The longest prefix of at most `size` bytes that does not split a character.
std::string_view take_bytes(std::string_view text, size_t size);

// Unicode's White_Space property.
bool is_white_space(char32_t character);

// Unicode's general category Cc.
constexpr bool is_control(char32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

// These remove Unicode white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace glanth
