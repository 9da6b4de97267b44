// Strict decoding of parsed JSON into records: exact types, no repeated key, unknown keys ignored.
//
//   Result<Target> decode_target(const Value& value) {
//     JsonFields fields(value, "struct Target");
//     Target target;
//     fields.required("ip", target.ip);
//     fields.optional("port", target.port);
//     return fields.finish(std::move(target));
//   }
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

// "invalid type: {what the value is}, expected {expected}"
std::unexpected<std::string> invalid_type(const Value& value, std::string_view expected);

// "invalid value: {what the value is}, expected {expected}"
std::unexpected<std::string> invalid_value(const Value& value, std::string_view expected);

// How a T is read. Give a type of your own a specialisation, and it can stand in fields, lists and optionals.
template <typename T>
struct JsonDecoder;

template <typename T>
Result<T> decode_json(const Value& value) {
  return JsonDecoder<T>::decode(value);
}

template <>
struct JsonDecoder<bool> {
  static Result<bool> decode(const Value& value);
};

template <>
struct JsonDecoder<std::string> {
  static Result<std::string> decode(const Value& value);
};

template <>
struct JsonDecoder<Table> {
  static Result<Table> decode(const Value& value);
};

template <>
struct JsonDecoder<Value> {
  static Result<Value> decode(const Value& value) { return value; }
};

template <std::integral T>
struct JsonDecoder<T> {
  static Result<T> decode(const Value& value) {
    if (const auto number = value.to_integer<T>()) return *number;
    const std::string name = fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
    return value.is_integer() ? invalid_value(value, name) : invalid_type(value, name);
  }
};

template <typename T>
struct JsonDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Value& value) {
    if (value.is_null()) return std::optional<T>();
    TRY_ASSIGN(T decoded, decode_json<T>(value));
    return std::optional<T>(std::move(decoded));
  }
};

template <typename T>
struct JsonDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Value& value) {
    const auto* items = value.as<Array>();
    if (!items) return invalid_type(value, "a sequence");
    std::vector<T> list;
    list.reserve(items->size());
    for (const Value& item : *items) {
      TRY_ASSIGN(T decoded, decode_json<T>(item));
      list.push_back(std::move(decoded));
    }
    return list;
  }
};

// Reads the fields of one object and remembers the first problem. A missing field is reported only when
// every field that is there is sound.
class JsonFields {
 public:
  JsonFields(const Value& object, std::string_view expected);

  template <typename T>
  void required(std::string_view key, T& field) {
    if (!optional(key, field) && !missing_) missing_ = key;
  }

  // Leaves the field as it is when the key is absent, and says whether it was there.
  template <typename T>
  bool optional(std::string_view key, T& field) {
    const Value* value = lookup(key);
    if (!value) return false;
    if (auto decoded = decode_json<T>(*value)) {
      field = *std::move(decoded);
    } else {
      problem_ = std::move(decoded).error();
    }
    return true;
  }

  Result<> status() const;

  template <typename Record>
  Result<Record> finish(Record record) const {
    TRY(status());
    return record;
  }

 private:
  const Value* lookup(std::string_view key);

  const Table* table_;
  std::optional<std::string> problem_;
  std::optional<std::string> missing_;
};

}  // namespace glanth
