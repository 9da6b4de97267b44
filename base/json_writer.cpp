/*
 * Appends JSON text to the caller's string as the calls come in, keeping only the nesting depth
 * and the kind of the last thing written. Scalars and opening brackets first go through
 * separate(), which turns that state into a comma, a line break or nothing. Callers must pair
 * their brackets and give each key exactly one value.
 */
#include "base/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/overloaded.h"

namespace glanth {
namespace {

bool needs_escape(char c) {
  // Where char is signed, a UTF-8 byte from 0x80 up is negative; without the cast it would count
  // as below 0x20.
  return static_cast<uint8_t>(c) < 0x20 || c == '"' || c == '\\';
}

std::string escape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return fmt::format("\\u{:04x}", int{c});
  }
}

}  // namespace

JsonWriter& JsonWriter::key(std::string_view name) {
  value(name);
  out_ += ':';
  if (layout_ == Layout::Indented) out_ += ' ';
  // Replaces the AfterValue that writing the name left, so that the member's value gets no comma
  // before it.
  place_ = Place::AfterKey;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  out_ += '"';
  while (true) {
    const size_t plain = std::ranges::find_if(text, needs_escape) - text.begin();
    out_ += text.substr(0, plain);
    if (plain == text.size()) break;
    out_ += escape(text[plain]);
    text.remove_prefix(plain + 1);
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::value(const Table& members) {
  begin_object();
  for (const auto& [name, member] : members) field(name, member);
  return end_object();
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  ++depth_;
  place_ = Place::AfterBracket;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  --depth_;
  // An empty pair stays together as {} or [], since place_ is still AfterBracket. The depth has
  // already dropped, so the closer lines up with its opening line.
  if (place_ == Place::AfterValue) break_line();
  out_ += bracket;
  place_ = Place::AfterValue;
  return *this;
}

JsonWriter& JsonWriter::literal(std::string_view text) {
  separate();
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t number) {
  const fmt::format_int digits(number);
  return literal({digits.data(), digits.size()});
}

JsonWriter& JsonWriter::integer(uint64_t number) {
  const fmt::format_int digits(number);
  return literal({digits.data(), digits.size()});
}

JsonWriter& JsonWriter::real(double number) {
  if (!std::isfinite(number)) return null();
  std::string text = fmt::format("{}", number);
  // A number printed as 7 becomes 7.0, while 1e+30 has its exponent and stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return literal(text);
}

JsonWriter& JsonWriter::any(const Value& tree) {
  std::visit(Overloaded{
                 [&](std::nullptr_t) { null(); },
                 [&](const DateTime& time) { value(time.text); },
                 [&](const auto& content) { value(content); },
             },
             tree.data());
  return *this;
}

void JsonWriter::separate() {
  if (place_ == Place::AfterValue) out_ += ',';
  // place_ starts as AfterKey, so the first value written opens no line.
  if (place_ != Place::AfterKey) break_line();
  place_ = Place::AfterValue;
}

void JsonWriter::break_line() {
  if (layout_ == Layout::Compact) return;
  out_ += '\n';
  out_.append(depth_ * 2, ' ');
}

}  // namespace glanth
