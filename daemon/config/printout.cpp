/*
 * Prints a merged configuration as TOML text. print_effective_config writes a leading comment line
 * and hands the top table to print_table, which appends to one output string and calls itself for
 * inner tables. The toml_ functions render keys and values, nesting through toml_value, and keep
 * each value on one line, because an origin may follow it as a comment.
 */
#include "daemon/config/printout.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "daemon/config/key_path.h"

namespace glanth {
namespace {

// Keeps a text on its line, and a terminal from acting on it.
std::string toml_escape(std::string_view text) {
  std::string escaped;
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (is_control(character)) {
      escaped += fmt::format("\\u{:04x}", static_cast<uint32_t>(character));
    } else {
      append_char(escaped, character);
    }
  }
  return escaped;
}

std::string toml_string(std::string_view text) {
  // The two lists run in parallel: the character at an index of kSpecial is written as a backslash
  // and the letter at the same index of kLetters.
  constexpr std::string_view kSpecial = "\"\\\b\t\n\f\r";
  constexpr std::string_view kLetters = "\"\\btnfr";
  // A TOML literal string has no escapes, so it can hold neither a single quote nor a control
  // character. It is chosen only where it spares escaping: a\b prints as 'a\b', while plain text
  // gets double quotes.
  const bool fits_literal = !text.contains('\'') && toml_escape(text) == text;
  if (fits_literal && (text.contains('"') || text.contains('\\'))) return fmt::format("'{}'", text);

  std::string basic;
  for (const char c : text) {
    const size_t special = kSpecial.find(c);
    basic += special == std::string_view::npos ? std::string{c} : std::string{'\\', kLetters[special]};
  }
  return fmt::format("\"{}\"", toml_escape(basic));
}

std::string toml_key(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : toml_string(key);
}

std::string toml_float(double number) {
  constexpr size_t kMaxSizeWithoutExponent = 100;  // Our own parser gives up on numbers not much longer.
  const std::string text = shortest_decimal(number);
  // 1e300 written out would take 301 digits, so it prints as 1e+300 instead.
  if (text.size() > kMaxSizeWithoutExponent) return fmt::format("{}", number);
  // TOML reads 2 as an integer, so a whole float prints as 2.0. The words inf and nan are floats
  // already and take no suffix.
  return std::isfinite(number) && !text.contains('.') ? text + ".0" : text;
}

std::string toml_value(const Value& value);

std::string toml_pair(std::string_view key, const Value& value) {
  return fmt::format("{} = {}", toml_key(key), toml_value(value));
}

std::string toml_array(const Array& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Value& item : items) texts.push_back(toml_value(item));
  return fmt::format("[{}]", join(texts, ", "));
}

// print_table gives a table that is a direct member its own header, so this form serves tables
// inside arrays.
std::string toml_inline_table(const Table& members) {
  std::vector<std::string> pairs;
  for (const auto& [key, value] : members) pairs.push_back(toml_pair(key, value));
  return pairs.empty() ? "{}" : fmt::format("{{ {} }}", join(pairs, ", "));
}

std::string toml_value(const Value& value) {
  return std::visit(Overloaded{
                        [](const std::string& text) { return toml_string(text); },
                        [](double number) { return toml_float(number); },
                        [](const DateTime& time) { return time.text; },
                        [](const Array& items) { return toml_array(items); },
                        [](const Table& members) { return toml_inline_table(members); },
                        [](auto plain) { return fmt::format("{}", plain); },
                    },
                    value.data());
}

// A table of nothing but tables is implied by their headers: [services.web] also creates services.
// An empty table has no such line and would vanish without its own header.
bool needs_header(const Table& table) {
  const auto is_table = [](const Table::value_type& member) { return member.second.as<Table>() != nullptr; };
  return table.empty() || !std::ranges::all_of(table, is_table);
}

// The path is the form under which origins are stored, the header the quoted form that TOML needs;
// both grow by one key per level.
void print_table(const Table& table, std::string_view path, std::string_view header,
                 const KeyOrigins& origins, std::string& out) {
  // Plain values go first, since TOML assigns a key that follows a header to that header's table.
  for (const auto& [key, value] : table) {
    if (value.as<Table>() || (path.empty() && key == "include_dir")) continue;
    out += toml_pair(key, value);
    if (const auto origin = origins.find(key_path(path, key)); origin != origins.end()) {
      // Escaped because a line feed in a file name would end the comment and turn the rest into
      // TOML.
      out += " # " + toml_escape(origin->second);
    }
    out += '\n';
  }
  for (const auto& [key, value] : table) {
    const auto* inner = value.as<Table>();
    if (!inner) continue;
    const std::string inner_header =
        header.empty() ? toml_key(key) : fmt::format("{}.{}", header, toml_key(key));
    if (needs_header(*inner)) out += fmt::format("\n[{}]\n", inner_header);
    print_table(*inner, key_path(path, key), inner_header, origins, out);
  }
}

}  // namespace

std::string print_effective_config(const LoadedConfig& loaded, std::string_view main_file) {
  // As a value, it would make whoever loads the printout merge those files a second time.
  const Value* include_dir = find(loaded.table, "include_dir");
  std::string out =
      include_dir ? fmt::format("# include_dir = {} (its files are merged below)\n", toml_value(*include_dir))
                  : fmt::format("# merged from {}\n", toml_escape(main_file));
  print_table(loaded.table, "", "", loaded.origins, out);
  return out;
}

}  // namespace glanth
