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
  EXPECT_THAT(error_of("# é\n\"é€\" = ?"), StartsWith("f.toml:2:11: invalid TOML: "));
  EXPECT_THAT(error_of("\uFEFFb = ?"), StartsWith("f.toml:1:8: invalid TOML: "));
  EXPECT_EQ(error_of("\uFEFFb = 1"), "no error");
}

TEST(TomlParser, DuplicateKeyIsReportedWhereItBegins) {
  EXPECT_EQ(error_of("port = 1\n  port  = 2"), "f.toml:2:3: invalid TOML: duplicate key: `port`");
  EXPECT_EQ(error_of("t = { a = 1, a = 2 }"), "f.toml:1:14: invalid TOML: duplicate key: `a`");
  EXPECT_EQ(error_of("[a.b]\n[a.b]\n"), "f.toml:2:1: invalid TOML: duplicate key: `a.b`");
}

TEST(TomlParser, TextsThatTripTheLibraryDoNotCrash) {
  for (const std::string& text :
       std::vector<std::string>{"[=", "[[\n", "é = 1", "a = 2µs", "a = [}", "a = 1979-05-27T",
                                "a = " + std::string(100'000, '[')}) {
    EXPECT_THAT(error_of(text), StartsWith("f.toml:1:")) << text;
  }
  EXPECT_EQ(parse_toml("a = \"\"\"\\\n é\"\"\"", "f.toml"), (Table{{"a", "é"}}));
}

}  // namespace
}  // namespace glanth
