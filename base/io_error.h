// The failure of an input or output operation, and the two ways in which it is worded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/result.h"

namespace glanth {

class IoError {
 public:
  enum class Kind : uint8_t { Os, UnexpectedEof, InvalidInput, Tls };

  static IoError os(int number) { return {Kind::Os, number, {}}; }
  static IoError from_errno();
  static IoError unexpected_eof(std::string text = "unexpected end of file");
  static IoError invalid_input(std::string text);
  static IoError tls(std::string text);

  Kind kind() const { return kind_; }
  bool is(int number) const { return kind_ == Kind::Os && number_ == number; }

  // "Connection refused (os error 111)", or the text of an error that has no number.
  std::string to_string() const;

  // The short form, without the system's words: "permission denied", "entity not found".
  std::string_view description() const;

 private:
  IoError(Kind kind, int number, std::string text) : kind_(kind), number_(number), text_(std::move(text)) {}

  Kind kind_;
  int number_;
  std::string text_;
};

template <typename T = void>
using IoResult = Result<T, IoError>;

inline std::unexpected<IoError> fail_errno() {
  return std::unexpected(IoError::from_errno());
}

// True when this host ran out of something, so that the failure says nothing about the other end.
bool is_local_failure(const IoError& error);

// The system would cut such a path or argument short, and so use another one than was meant.
IoResult<> refuse_nul(std::string_view path);

}  // namespace glanth
