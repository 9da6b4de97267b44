/*
 * Moves each kind of content into the variant, and looks up members of a table.
 */
#include "base/value.h"

namespace glanth {

// Defined here, so that the variant's recursive members are compiled once.
Value::Value() = default;
Value::Value(double number) : data_(number) {}
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(DateTime time) : data_(std::move(time)) {}
Value::Value(Array items) : data_(std::move(items)) {}
Value::Value(Table members) : data_(std::move(members)) {}
Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

// The kind counts too, so an integer 5 differs from 5.0. The repeated mark is not compared.
bool Value::operator==(const Value& other) const {
  return data_ == other.data_;
}

const Value* find(const Table& table, std::string_view key) {
  // The table's transparent comparator takes the view without building a string. The pointer lasts
  // only while the member stays in the table.
  const auto member = table.find(key);
  return member == table.end() ? nullptr : &member->second;
}

}  // namespace glanth
