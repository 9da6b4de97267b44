/*
 * Decodes a parsed value into exact types and words what does not fit. `JsonFields` looks up one
 * field at a time and keeps the first problem, after which lookups find nothing; the caller learns
 * of it through `status` or `finish`, so one of them has to be asked before the record is used.
 */
#include "base/json_fields.h"

#include "base/display.h"
#include "base/json_writer.h"

namespace glanth {
namespace {

std::string describe(const Value& value) {
  if (const auto* text = value.as<std::string>()) return "string " + quote_text(*text);
  // `as` gives a pointer, so `false` passes this test as well as `true`.
  if (value.as<bool>()) return fmt::format("boolean `{}`", to_json(value));
  if (value.is_integer()) return fmt::format("integer `{}`", to_json(value));
  if (value.as<double>()) return fmt::format("floating point `{}`", to_json(value));
  if (value.as<Array>()) return "sequence";
  return value.is_null() ? "null" : "map";
}

template <typename T>
Result<T> decode_exactly(const Value& value, std::string_view expected) {
  if (const T* exact = value.as<T>()) return *exact;
  return invalid_type(value, expected);
}

}  // namespace

std::unexpected<std::string> invalid_type(const Value& value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(value), expected);
}

std::unexpected<std::string> invalid_value(const Value& value, std::string_view expected) {
  return fail("invalid value: {}, expected {}", describe(value), expected);
}

Result<bool> JsonDecoder<bool>::decode(const Value& value) {
  return decode_exactly<bool>(value, "a boolean");
}

Result<std::string> JsonDecoder<std::string>::decode(const Value& value) {
  return decode_exactly<std::string>(value, "a string");
}

Result<Table> JsonDecoder<Table>::decode(const Value& value) {
  return decode_exactly<Table>(value, "a map");
}

// Keeps a pointer into `object`, which must outlive the lookups.
JsonFields::JsonFields(const Value& object, std::string_view expected) : table_(object.as<Table>()) {
  // lookup() tests the problem before it uses the table, which is null here.
  if (!table_) problem_ = invalid_type(object, expected).error();
}

Result<> JsonFields::status() const {
  if (problem_) return std::unexpected(*problem_);
  if (missing_) return fail("missing field `{}`", *missing_);
  return {};
}

const Value* JsonFields::lookup(std::string_view key) {
  if (problem_) return nullptr;
  const Value* value = find(*table_, key);
  if (!value || !value->is_repeated()) return value;
  problem_ = fmt::format("duplicate field `{}`", key);
  // `required` will note the repeated key as missing too, but status() reports the problem first.
  return nullptr;
}

}  // namespace glanth
