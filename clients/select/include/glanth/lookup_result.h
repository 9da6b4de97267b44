// What a lookup gives: its answer, or the reason why there is none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#define GLANTH_EXPORT __attribute__((visibility("default")))

namespace glanth {

enum class LookupErrorKind : uint8_t {
  Unavailable,   // The store is missing, unreadable or not written yet, or GLANTH_MAX_STALENESS is invalid.
  Incompatible,  // The store or the record is in a form that this library cannot read.
  NotFound,      // The store has no service of that name.
  AllDown,       // The service exists, but none of its backends may be chosen.
};

// "UNAVAILABLE", "INCOMPATIBLE", "NOT_FOUND" or "ALL_DOWN".
GLANTH_EXPORT std::string_view to_string(LookupErrorKind kind);

struct LookupError {
  LookupErrorKind kind;
  std::string message;

  // "NOT_FOUND: no service named api"
  GLANTH_EXPORT std::string to_string() const;
};

// Used like std::expected, which C++17 lacks. Asking for what it does not hold throws
// std::bad_variant_access.
template <typename T>
class [[nodiscard]] LookupResult {
 public:
  LookupResult(T value) : outcome_(std::move(value)) {}
  LookupResult(LookupError error) : outcome_(std::move(error)) {}

  explicit operator bool() const { return std::holds_alternative<T>(outcome_); }

  const T& operator*() const& { return std::get<T>(outcome_); }
  T operator*() && { return std::get<T>(std::move(outcome_)); }
  const T* operator->() const { return &std::get<T>(outcome_); }

  const LookupError& error() const { return std::get<LookupError>(outcome_); }

 private:
  std::variant<T, LookupError> outcome_;
};

}  // namespace glanth
