// The tree that both TOML and JSON are read into, so that one option reader serves both programs.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace glanth {

class Value;

using Array = std::vector<Value>;

// Walked in byte order of its keys.
using Table = std::map<std::string, Value, std::less<>>;

// A TOML date, time or date-time, as its text.
struct DateTime {
  std::string text;

  bool operator==(const DateTime&) const = default;
};

class Value {
 public:
  // An integer is a uint64_t only when it is too large for an int64_t. A 5.0 is never an integer.
  using Data =
      std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, DateTime, Array, Table>;

  Value();
  Value(std::nullptr_t) : Value() {}
  Value(std::same_as<bool> auto flag) : data_(flag) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T number) {
    if (std::in_range<int64_t>(number)) {
      data_ = static_cast<int64_t>(number);
    } else {
      data_ = static_cast<uint64_t>(number);
    }
  }
  Value(double number);
  Value(const char* text);
  Value(std::string text);
  Value(DateTime time);
  Value(Array items);
  Value(Table members);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  const Data& data() const { return data_; }

  // The value if it is exactly a T, otherwise null.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&data_);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&data_);
  }

  bool is_null() const { return as<std::nullptr_t>() != nullptr; }
  bool is_integer() const { return as<int64_t>() || as<uint64_t>(); }

  // The value if it is an integer that fits a T.
  template <std::integral T>
  std::optional<T> to_integer() const {
    if (const auto* small = as<int64_t>(); small && std::in_range<T>(*small)) return static_cast<T>(*small);
    if (const auto* large = as<uint64_t>(); large && std::in_range<T>(*large)) return static_cast<T>(*large);
    return std::nullopt;
  }

  // JSON lets an object give a key more than once. The table then holds the last value, marked so that a
  // strict reader can refuse it.
  bool is_repeated() const { return repeated_; }
  void mark_repeated() { repeated_ = true; }

  bool operator==(const Value& other) const;

 private:
  Data data_;
  bool repeated_ = false;
};

// The value under a key, or null.
const Value* find(const Table& table, std::string_view key);

}  // namespace glanth
