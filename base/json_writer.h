// Writes JSON straight into a buffer, in the order of the calls.
//
//   JsonWriter json(out);
//   json.begin_object().field("id", 7).key("tags").begin_array().value("a").end_array().end_object();
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/value.h"

namespace glanth {

class JsonWriter {
 public:
  enum class Layout : uint8_t {
    Compact,
    Indented,  // One member or item a line, by two spaces a level.
  };

  explicit JsonWriter(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view name);

  JsonWriter& null() { return literal("null"); }

  // The text must be valid UTF-8.
  JsonWriter& value(std::string_view text);

  // Always with a fraction or an exponent; null if it is not finite.
  JsonWriter& value(std::same_as<double> auto number) { return real(number); }

  template <std::integral T>
  JsonWriter& value(T number) {
    if constexpr (std::same_as<T, bool>) {
      return literal(number ? "true" : "false");
    } else {
      return integer(std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>{number});
    }
  }

  // A date-time is written as its text.
  JsonWriter& value(const std::same_as<Value> auto& tree) { return any(tree); }
  JsonWriter& value(const Table& members);

  template <typename T>
  JsonWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }

  template <typename T>
  JsonWriter& value(const std::vector<T>& items) {
    begin_array();
    for (const T& item : items) value(item);
    return end_array();
  }

  // A record of ours, for which there is a `write_json(JsonWriter&, const T&)`.
  template <typename T>
    requires requires(JsonWriter& writer, const T& record) { write_json(writer, record); }
  JsonWriter& value(const T& record) {
    write_json(*this, record);
    return *this;
  }

  JsonWriter& field(std::string_view name, const auto& content) { return key(name).value(content); }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  JsonWriter& literal(std::string_view text);
  JsonWriter& integer(int64_t number);
  JsonWriter& integer(uint64_t number);
  JsonWriter& real(double number);
  JsonWriter& any(const Value& tree);
  void separate();
  void break_line();

  enum class Place : uint8_t { AfterKey, AfterBracket, AfterValue };

  std::string& out_;
  Layout layout_;
  Place place_ = Place::AfterKey;
  size_t depth_ = 0;
};

std::string to_json(const auto& content, JsonWriter::Layout layout = JsonWriter::Layout::Compact) {
  std::string out;
  JsonWriter(out, layout).value(content);
  return out;
}

}  // namespace glanth
