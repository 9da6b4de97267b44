#include "daemon/config/toml_parser.h"

// toml++ 3.3 asserts things about its input that a mistyped file makes false, just before it would report
// the error. Compiled in here, its assertions neither end the process nor become the optimiser's assumptions.
#undef NDEBUG
#define TOML_ASSERT(condition) static_cast<void>(0)
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <sstream>

#include "base/utf8.h"

namespace glanth {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Table convert(const toml::table& table);

Value convert(const toml::node& node) {
  return node.visit([]<typename Node>(const Node& typed) -> Value {
    if constexpr (toml::is_table<Node>) {
      return convert(typed);
    } else if constexpr (toml::is_array<Node>) {
      Array items;
      items.reserve(typed.size());
      for (const toml::node& item : typed) items.push_back(convert(item));
      return items;
    } else if constexpr (toml::is_chronological<Node>) {
      std::ostringstream text;
      text << typed.get();
      return DateTime{text.str()};
    } else {
      return typed.get();
    }
  });
}

Table convert(const toml::table& table) {
  Table members;
  for (const auto& [key, node] : table) members.emplace_hint(members.end(), key.str(), convert(node));
  return members;
}

// What stands on the position's line before it. The parser counts columns in characters.
std::string_view line_before(std::string_view text, toml::source_position position) {
  for (toml::source_index line = 1; line < position.line; ++line) text.remove_prefix(text.find('\n') + 1);
  const size_t unseen = position.line == 1 && text.starts_with(kByteOrderMark) ? 1 : 0;
  return take_chars(text.substr(0, text.find('\n')), position.column - 1 + unseen);
}

std::string error_text(const toml::parse_error& error, std::string_view text, std::string_view file) {
  const toml::source_position position = error.source().begin;
  return fmt::format("{}:{}:{}: invalid TOML: {}", file, position.line,
                     line_before(text, position).size() + 1, error.description());
}

}  // namespace

Result<Table> parse_toml(std::string_view text, std::string_view file) {
  try {
    return convert(toml::parse(text));
  } catch (const toml::parse_error& error) {
    return std::unexpected(error_text(error, text, file));
  }
}

}  // namespace glanth
