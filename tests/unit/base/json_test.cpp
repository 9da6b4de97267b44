/*
 * Holds the JSON parsers, the writer and the field reader to exact values and error texts.
 * `parse_json` refuses what it cannot represent, while `parse_json_grammar` checks the syntax
 * alone and puts a replacement where a value has no exact form. `JsonFields` then takes typed
 * fields out of a parsed value.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "base/json_fields.h"
#include "base/json_parser.h"
#include "base/json_writer.h"

namespace glanth {
namespace {

using testing::StartsWith;

// The array holds the largest unsigned and the smallest signed 64-bit integer, and 5 and 5.0 must
// stay an integer and a float.
TEST(Json, WritesBackExactlyWhatItRead) {
  const std::string text =
      R"({"a":[18446744073709551615,-9223372036854775808,5,5.0,0.30000000000000004],"b":"\u0001\t\"é/","c":{},"d":null})";
  EXPECT_EQ(to_json(parse_json(text).value()), text);
}

TEST(Json, IndentsAllButEmptyContainers) {
  EXPECT_EQ(to_json(parse_json(R"({"a":[1,{}],"b":[]})").value(), JsonWriter::Layout::Indented),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
}

TEST(Json, RefusesWhatIsNotOneSoundValue) {
  for (const char* text : {"", "{", "[1,]", "01", "1e999", "\"\xFF\"", R"("\ud800")", "\"\n\"", "// c\n1"}) {
    EXPECT_FALSE(parse_json(text)) << text;
  }
  EXPECT_EQ(parse_json("1 \n x").error(), "trailing characters at line 2 column 2");
  const auto nested = [](size_t depth) {
    return parse_json(std::string(depth, '[') + std::string(depth, ']'));
  };
  // 127 levels are the deepest accepted.
  EXPECT_TRUE(nested(127));
  EXPECT_THAT(nested(128).error(), StartsWith("recursion limit exceeded"));
}

TEST(Json, ByItsGrammarAloneTakesWhatHasNoExactValue) {
  // Numbers out of range become infinity or zero. A string with an unpaired surrogate becomes an
  // empty table, but as a key it keeps its place with U+FFFD.
  const std::pair<const char*, Value> cases[] = {
      {"[1e999,-1e999,1e-999]", Array{HUGE_VAL, -HUGE_VAL, 0.0}},
      {R"(["\"\ud800x","\udc00","\ud83d\ude00","\\ud800"])", Array{Table(), Table(), "😀", "\\ud800"}},
      {R"({"\ud800":"a","b\"":"\udfff","c":"d"})", Table{{"\uFFFD", "a"}, {"b\"", Table()}, {"c", "d"}}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_json_grammar(text), value) << text;
  for (const char* text : {"", "[1,]", "01", "\"\xFF\"", R"("\ud80")", "\"\n\""}) {
    EXPECT_EQ(parse_json_grammar(text), parse_json(text)) << text;
  }
  // The lone surrogate in columns 4 to 8 is passed over, and the error falls on the `]` after the
  // comma, column 11.
  EXPECT_EQ(parse_json_grammar(R"(["\ud800",])").error(), "syntax error at line 1 column 11");
}

Result<uint16_t> decode_port(std::string_view text) {
  const Value value = parse_json(text).value();
  JsonFields fields(value, "a target");
  uint16_t port = 0;
  std::optional<std::string> name;
  fields.required("port", port);
  fields.optional("name", name);
  return fields.finish(port);
}

TEST(JsonFields, IsStrictAboutKnownKeysAndIgnoresTheRest) {
  EXPECT_EQ(decode_port(R"({"x":1,"x":2,"name":null,"port":65535})"), 65535);
  // `{"name":1}` lacks the port too, yet the wrong type is what gets reported.
  for (const auto& [text, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"([])", "invalid type: sequence, expected a target"},
           {R"({})", "missing field `port`"},
           {R"({"name":1})", "invalid type: integer `1`, expected a string"},
           {R"({"port":1,"port":1})", "duplicate field `port`"},
           {R"({"port":1.0})", "invalid type: floating point `1.0`, expected u16"},
           {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
       }) {
    EXPECT_EQ(decode_port(text).error(), error);
  }
}

}  // namespace
}  // namespace glanth
