/*
 * Pins down the text helpers: repair and cutting of UTF-8, escaping for display, and strict
 * base64. The escaping functions differ in reach: `display_safe` leaves quotes and unassigned
 * characters alone, `quote_text` escapes those too, and `escape_bytes` works byte by byte.
 * Literals that hold a NUL need the `s` suffix, or they would end there.
 */
#include <gmock/gmock.h>

#include "base/display.h"
#include "base/encoding.h"
#include "base/utf8.h"

namespace glanth {
namespace {

using namespace std::string_literals;
using Cases = std::initializer_list<std::pair<std::string, std::string>>;

std::string repeated(std::string_view text, size_t count) {
  std::string all;
  for (size_t i = 0; i < count; ++i) all += text;
  return all;
}

// E2 82 can begin a character, so the two bytes share one U+FFFD. ED A0 cannot, so each byte of
// that sequence gets its own.
TEST(Utf8, ReplacesEachMaximalInvalidSequence) {
  for (const auto& [bytes, text] : Cases{
           {"aé€\U0010FFFF", "aé€\U0010FFFF"},
           {"\xE2\x82x", "\uFFFDx"},                          // cut short
           {"\xC0\x80", "\uFFFD\uFFFD"},                      // overlong
           {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
           {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
       }) {
    EXPECT_EQ(utf8_lossy(bytes), text);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
  }
}

TEST(Utf8, CutsAndTrimsByCharacters) {
  EXPECT_EQ(take_chars("é€x", 2), "é€");
  // `é` takes 2 bytes and `€` 3, so a limit of 4 falls inside `€`, which is dropped whole.
  EXPECT_EQ(take_bytes("é€x", 4), "é");
  EXPECT_EQ(trim("\u00A0\t a b\u3000\n"), "a b");
}

TEST(Display, EscapesWhatATerminalWouldActOnOrHide) {
  for (const auto& [text, shown] : Cases{
           {"a\t\r\n\0\x1b"s, R"(a\t\r\n\u{0}\u{1b})"},
           {"\u009b\u00ad\u200b\ufeff\U000E007F", R"(\u{9b}\u{ad}\u{200b}\u{feff}\u{e007f})"},
           {"\"\\\u2028\u2065\ufffc", "\"\\\u2028\u2065\ufffc"},
       }) {
    EXPECT_EQ(display_safe(text), shown);
  }
  EXPECT_EQ(quote_text("\"\\\0\n'"s), R"("\"\\\0\n'")");
  // The combining accent is escaped at the start, where it would join the opening quote, and kept
  // after the `e` that carries it.
  EXPECT_EQ(quote_text("\u0301e\u0301 \u00a0\u2028\ue000"), "\"\\u{301}e\u0301 \\u{a0}\\u{2028}\\u{e000}\"");
  EXPECT_EQ(escape_text("\"it's\"\u00a0"), R"(\"it\'s\"\u{a0})");
  EXPECT_EQ(escape_bytes("\0o'\"\n\x7f\xc3"s), R"(\x00o\'\"\n\x7f\xc3)");
}

TEST(Display, QuotesEveryCharacterWithoutAGlyphAsItsCodePoint) {
  for (const auto& [text, quoted] : Cases{
           {"\u0378", R"("\u{378}")"},        // unassigned
           {"\uFFFF", R"("\u{ffff}")"},       // noncharacter
           {"\U0001D173", R"("\u{1d173}")"},  // format
           {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
           {"\uE000\U0010FFFD", R"("\u{e000}\u{10fffd}")"},
           {"\x7f\u0085\u200e", R"("\u{7f}\u{85}\u{200e}")"},
           {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // a surrogate is no UTF-8
           {"é€\u0378x\U0001F600\uFFFD", "\"é€\\u{378}x\U0001F600\uFFFD\""},
       }) {
    EXPECT_EQ(quote_text(text), quoted) << quoted;
  }
  EXPECT_EQ(display_safe("\u0378\uFFFF\U0001D173\u2029"), "\u0378\uFFFF\U0001D173\u2029");
}

TEST(Display, CapsAfterEscaping) {
  // The cap is 512 characters, not bytes, and the ellipsis counts as one: 513 become 511 and `…`.
  // 300 tabs escape to 600 characters, and the cut after 511 leaves 255 pairs and half of the
  // next.
  EXPECT_EQ(cap_display_text(repeated("é", 512)), repeated("é", 512));
  EXPECT_EQ(cap_display_text(repeated("é", 513)), repeated("é", 511) + "…");
  EXPECT_EQ(cap_display_text(repeated("\t", 300)), repeated("\\t", 255) + "\\…");
}

TEST(Encoding, TakesCanonicalBase64Only) {
  EXPECT_EQ(from_base64("AP8="), "\0\xFF"s);
  EXPECT_EQ(secret_from_base64("AP8="), "\0\xFF"s);
  EXPECT_EQ(from_base64(""), "");
  EXPECT_EQ(secret_from_base64(""), "");
  // `AP9=` differs from `AP8=` only in bits that the padding leaves unused, which must be zero.
  for (const char* text : {"AP8", "AP9=", " AP8=", "A===", "====", "AP8=AP8="}) {
    EXPECT_FALSE(from_base64(text)) << text;
    EXPECT_FALSE(secret_from_base64(text)) << text;
  }
}

}  // namespace
}  // namespace glanth
