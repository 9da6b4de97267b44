/*
 * Parses TOML with the library and moves the outcome into our own Table. The nesting is measured
 * first, then the text is parsed, then the tree is converted by a recursion that goes from table
 * to member and back. Both kinds of failure, too deep and malformed, meet in one function that
 * writes the message. They reach it as a line number and the text before the error on that line,
 * whose length gives the column.
 */
#include "daemon/config/toml_parser.h"

#include <algorithm>
#include <sstream>

#include "base/ascii.h"
#include "base/utf8.h"
#include "daemon/config/toml_library.h"
#include "daemon/config/toml_nesting.h"

namespace glanth {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// These empty the parser's tree as they go, so that a large file is not in memory twice.
Table convert(toml::table& table);

Value convert(toml::node& node) {
  return node.visit([]<typename Node>(Node& typed) -> Value {
    if constexpr (toml::is_table<Node>) {
      return convert(typed);
    } else if constexpr (toml::is_array<Node>) {
      Array items;
      items.reserve(typed.size());
      for (toml::node& item : typed) items.push_back(convert(item));
      return items;
    } else if constexpr (toml::is_chronological<Node>) {
      // Dates and times are kept as the text that the library prints for them.
      std::ostringstream text;
      text << typed.get();
      return DateTime{text.str()};
    } else {
      return typed.get();
    }
  });
}

Table convert(toml::table& table) {
  Table members;
  // Erasing a member yields the next one, so each is freed once its converted copy is stored.
  for (auto member = table.begin(); member != table.end(); member = table.erase(member)) {
    // The library's table is sorted by key, so the end is a good hint. A wrong hint would cost
    // only time.
    members.emplace_hint(members.end(), member->first.str(), convert(member->second));
  }
  return members;
}

// What stands on the position's line before it. The parser counts columns in characters.
std::string_view line_before(std::string_view text, toml::source_position position) {
  for (toml::source_index line = 1; line < position.line; ++line) text.remove_prefix(text.find('\n') + 1);
  // The parser does not count a byte order mark, but it is in our text. At column 5 of such a
  // line, 4 + 1 characters are taken, and if the rest is ASCII the reported byte column is 3 + 4 +
  // 1 = 8.
  const size_t unseen = position.line == 1 && text.starts_with(kByteOrderMark) ? 1 : 0;
  return take_chars(text.substr(0, text.find('\n')), position.column - 1 + unseen);
}

// From "...: cannot redefine existing integer 'port'".
std::optional<std::string_view> redefined_key(std::string_view description) {
  const auto parts = split_once(description, '\'');
  if (!parts || !parts->first.contains("cannot redefine existing")) return std::nullopt;
  // Cut at the last quote, so that a key with a quote inside stays whole.
  return trim(parts->second.substr(0, parts->second.rfind('\'')));
}

// `before` is what stands on the line before the error.
std::unexpected<std::string> invalid_toml(std::string_view file, size_t line, std::string_view before,
                                          std::string_view description) {
  return fail("{}:{}:{}: invalid TOML: {}", file, line, before.size() + 1, description);
}

std::unexpected<std::string> syntax_error(const toml::parse_error& error, std::string_view text,
                                          std::string_view file) {
  const toml::source_position position = error.source().begin;
  std::string_view before = line_before(text, position);
  std::string description = utf8_lossy(error.description());
  // The key is taken from the raw description, since it has to match the bytes of the text. For
  // `port = 80` the cut leaves nothing before the key, which gives column 1.
  if (const auto key = redefined_key(error.description())) {
    // The parser notices only when it has reached the value.
    before = before.substr(0, before.rfind(*key));
    description = fmt::format("duplicate key: `{}`", utf8_lossy(*key));
  }
  return invalid_toml(file, position.line, before, description);
}

std::unexpected<std::string> nesting_error(std::string_view text_before, std::string_view file) {
  // On the first line rfind finds nothing, and npos + 1 is 0, which keeps the whole text.
  return invalid_toml(file, std::ranges::count(text_before, '\n') + 1,
                      text_before.substr(text_before.rfind('\n') + 1),
                      fmt::format("nested more than {} levels deep", kMaxTomlNesting));
}

}  // namespace

Result<Table> parse_toml(std::string_view text, std::string_view file) {
  // Has to come before the parser, whose recursion the limit is there to bound.
  if (const auto offset = find_excess_nesting(text)) return nesting_error(text.substr(0, *offset), file);
  try {
    toml::table table = toml::parse(text);
    return convert(table);
  } catch (const toml::parse_error& error) {
    return syntax_error(error, text, file);
  }
}

}  // namespace glanth
