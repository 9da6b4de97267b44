/*
 * Pins the positions and texts of parse errors, and that deeply nested or odd input ends in an
 * error instead of a crash. error_of gives the message alone, or "no error", and `repeated` builds
 * the long inputs. The depth limit is tested from both sides: real nesting must hit it in several
 * disguises, while dots and brackets that do not nest must stay clear of it.
 */
#include "daemon/config/toml_parser.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

using testing::StartsWith;

std::string error_of(std::string_view text) {
  const auto table = parse_toml(text, "f.toml");
  return table ? "no error" : table.error();
}

TEST(TomlParser, ColumnsCountBytes) {
  EXPECT_THAT(error_of("a = 1\r\n\nb = ?"), StartsWith("f.toml:3:5: invalid TOML: "));
  // The quoted key takes 7 bytes, é being 2 and € 3, so the question mark is at byte 11 although
  // it is the 8th character.
  EXPECT_THAT(error_of("# é\n\"é€\" = ?"), StartsWith("f.toml:2:11: invalid TOML: "));
  EXPECT_THAT(error_of("\uFEFFb = ?"), StartsWith("f.toml:1:8: invalid TOML: "));
  EXPECT_EQ(error_of("\uFEFFb = 1"), "no error");
}

TEST(TomlParser, DuplicateKeyIsReportedWhereItBegins) {
  EXPECT_EQ(error_of("port = 1\n  port  = 2"), "f.toml:2:3: invalid TOML: duplicate key: `port`");
  EXPECT_EQ(error_of("t = { a = 1, a = 2 }"), "f.toml:1:14: invalid TOML: duplicate key: `a`");
  EXPECT_EQ(error_of("[a.b]\n[a.b]\n"), "f.toml:2:1: invalid TOML: duplicate key: `a.b`");
}

std::string repeated(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(TomlParser, DepthThatWouldOverflowTheStackIsRefused) {
  const std::string key = repeated("a.", 100'000) + "a";
  // The 101st dot stands at column 202.
  EXPECT_EQ(error_of("b = 1\n" + key + " = 1"),
            "f.toml:2:202: invalid TOML: nested more than 100 levels deep");
  // Some cases put quotes before the key that a careless scan would take for an open string. The
  // last one spreads its depth over arrays, inline tables and dotted keys.
  const std::string cases[] = {
      "[" + key + "]",
      "[[" + repeated("'#' . ", 100'000) + "a]]",
      R"(t = { a = """\""""", b = '\', )" + key + " = 1 }",
      "# '''\n" + key + " = 1",
      "t = " + repeated("[\n{" + repeated("a.", 50) + "a = ", 100) + "1" + repeated("}]", 100),
  };
  for (const std::string& text : cases) {
    EXPECT_THAT(error_of(text), testing::EndsWith("levels deep")) << text.substr(0, 40);
  }
}

TEST(TomlParser, DotsAndBracketsThatDoNotNestAreNotCounted) {
  const std::string noise = repeated(".[{", 200);
  EXPECT_EQ(error_of(fmt::format("a = \"\\\"{0}\" # {0}\nb = '{0}'\nc = '''\n''{0}'''", noise)), "no error");
  EXPECT_EQ(error_of("a = [" + repeated("{ b.c = [0.5] }, ", 200) + "]"), "no error");
  EXPECT_EQ(error_of(repeated("[[a.b]]\nc.d = 0.5 # e\n", 200)), "no error");
}

TEST(TomlParser, TextsThatTripTheLibraryDoNotCrash) {
  for (const std::string& text :
       std::vector<std::string>{"[=", "[[\n", "é = 1", "a = 2µs", "a = [}", "a = 1979-05-27T",
                                "a = " + std::string(100'000, '[')}) {
    EXPECT_THAT(error_of(text), StartsWith("f.toml:1:")) << text;
  }
  // The backslash at the line end swallows the line feed and the blank after it, so é alone
  // remains.
  EXPECT_EQ(parse_toml("a = \"\"\"\\\n é\"\"\"", "f.toml"), (Table{{"a", "é"}}));
}

}  // namespace
}  // namespace glanth
