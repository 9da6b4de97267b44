#include "base/json_parser.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace glanth {
namespace {

namespace json = boost::json;

constexpr size_t kMaxDepth = 127;

enum class Leaves : uint8_t { Strict, Grammar };

// Receives the parser's events. Boost's own tree would hide repeated keys.
class TreeBuilder {
 public:
  // NOLINTBEGIN(readability-identifier-naming): the parser asks for these names.
  static constexpr size_t max_object_size = SIZE_MAX;
  static constexpr size_t max_array_size = SIZE_MAX;
  static constexpr size_t max_key_size = SIZE_MAX;
  static constexpr size_t max_string_size = SIZE_MAX;
  // NOLINTEND(readability-identifier-naming)

  using Error = json::error_code;
  using Text = json::string_view;

  // `unpaired` counts, in document order and with the keys, the strings that hold half a surrogate pair.
  TreeBuilder(Leaves leaves, std::vector<size_t> unpaired)
      : leaves_(leaves), unpaired_(std::move(unpaired)) {}

  Value take_root() { return std::move(root_); }

  bool on_object_begin(Error&) { return open(Table()); }
  bool on_array_begin(Error&) { return open(Array()); }
  bool on_object_end(size_t, Error&) { return close(); }
  bool on_array_end(size_t, Error&) { return close(); }

  bool on_key_part(Text part, size_t, Error&) { return collect(part); }
  bool on_string_part(Text part, size_t, Error&) { return collect(part); }
  bool on_number_part(Text part, Error&) { return collect(part); }

  // A key with half a surrogate pair keeps U+FFFD in its place, and so is one that nothing asks for.
  bool on_key(Text last, size_t, Error&) {
    next_string_is_unpaired();
    open_.back().key = finish(last);
    return true;
  }
  // A string with half a surrogate pair holds no text: it stands as an empty object, which no reader of a
  // string or of a list takes.
  bool on_string(Text last, size_t, Error&) {
    if (next_string_is_unpaired()) return add(Table());
    return add(finish(last));
  }
  bool on_bool(bool flag, Error&) { return add(flag); }
  bool on_null(Error&) { return add(nullptr); }
  bool on_uint64(uint64_t number, Text, Error&) { return add(number); }
  bool on_int64(int64_t number, Text, Error&) { return add(number); }

  // Boost 1.81 does not round correctly, so the text is converted again.
  bool on_double(double rough, Text last, Error& error) {
    const std::string text = finish(last);
    double number = 0;
    const bool in_range = std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc();
    if (in_range || std::abs(rough) < 1) return add(number);
    if (leaves_ == Leaves::Grammar) return add(std::copysign(HUGE_VAL, rough));
    error = json::error::exponent_overflow;
    return false;
  }

  static bool on_document_begin(Error&) { return true; }
  static bool on_document_end(Error&) { return true; }
  static bool on_comment_part(Text, Error&) { return true; }
  static bool on_comment(Text, Error&) { return true; }

 private:
  struct Container {
    Value value;
    std::string key;
  };

  bool collect(Text part) {
    parts_.append(part.data(), part.size());
    return true;
  }

  bool next_string_is_unpaired() { return std::ranges::binary_search(unpaired_, ++strings_); }

  std::string finish(Text last) {
    collect(last);
    return std::exchange(parts_, {});
  }

  bool open(Value container) {
    open_.push_back({.value = std::move(container)});
    return true;
  }

  bool close() {
    Value container = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(container));
  }

  bool add(Value value) {
    parts_.clear();
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (auto* items = open_.back().value.as<Array>()) {
      items->push_back(std::move(value));
    } else {
      auto& [table, key] = open_.back();
      const auto [member, is_new] = table.as<Table>()->insert_or_assign(std::move(key), std::move(value));
      if (!is_new) member->second.mark_repeated();
    }
    return true;
  }

  Leaves leaves_;
  std::vector<size_t> unpaired_;
  size_t strings_ = 0;
  Value root_;
  std::vector<Container> open_;
  std::string parts_;
};

std::string describe(const json::error_code& error) {
  if (error == json::error::too_deep) return "recursion limit exceeded";
  if (error == json::error::incomplete) return "EOF while parsing a value";
  if (error == json::error::exponent_overflow) return "number out of range";
  return error.message();
}

std::unexpected<std::string> fail_at(std::string_view what, std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t line_start = before.rfind('\n') + 1;
  const size_t column = std::min(offset + 1, text.size()) - line_start;
  return fail("{} at line {} column {}", what, std::ranges::count(before, '\n') + 1, column);
}

Result<Value> parse(std::string_view text, Leaves leaves, std::vector<size_t> unpaired = {}) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  json::basic_parser<TreeBuilder> parser(options, leaves, std::move(unpaired));
  json::error_code error;
  const size_t used = parser.write_some(false, text.empty() ? "" : text.data(), text.size(), error);
  if (error) return fail_at(describe(error), text, used);
  if (used < text.size()) return fail_at("trailing characters", text, used);
  return parser.handler().take_root();
}

std::optional<char16_t> escaped_unit(std::string_view text, size_t at) {
  if (text.substr(at, 2) != "\\u" || text.size() < at + 6) return std::nullopt;
  uint16_t unit = 0;
  const char* digits = text.data() + at + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

struct Unpaired {
  std::string text;
  std::vector<size_t> strings;  // Counted from 1 in document order, keys included; ascending.
};

// Each unpaired surrogate escape becomes U+FFFD, of the same length, so that an error's position stays
// where it was; the strings that held one are noted.
Unpaired replace_unpaired_surrogates(std::string_view text) {
  Unpaired unpaired{.text = std::string(text)};
  size_t quotes = 0;  // Those that are no escape: one opens a string, the next one closes it.
  for (size_t at = text.find_first_of("\"\\"); at < text.size(); at = text.find_first_of("\"\\", at)) {
    if (text[at] == '"') {
      ++quotes;
      ++at;
      continue;
    }
    const auto unit = escaped_unit(text, at);
    if (!unit) {
      at += 2;
      continue;
    }
    const bool leading = *unit >= 0xD800 && *unit < 0xDC00;
    const auto next = escaped_unit(text, at + 6);
    if (leading && next && *next >= 0xDC00 && *next < 0xE000) {
      at += 12;
      continue;
    }
    if (leading || (*unit >= 0xDC00 && *unit < 0xE000)) {
      unpaired.text.replace(at, 6, "\\uFFFD");
      const size_t string = (quotes + 1) / 2;
      if (unpaired.strings.empty() || unpaired.strings.back() != string) unpaired.strings.push_back(string);
    }
    at += 6;
  }
  return unpaired;
}

}  // namespace

Result<Value> parse_json(std::string_view text) {
  return parse(text, Leaves::Strict);
}

Result<Value> parse_json_grammar(std::string_view text) {
  Unpaired unpaired = replace_unpaired_surrogates(text);
  return parse(unpaired.text, Leaves::Grammar, std::move(unpaired.strings));
}

}  // namespace glanth
