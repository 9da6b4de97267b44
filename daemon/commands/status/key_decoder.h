// From the bytes that a terminal in raw mode sends to what its user wants of the live view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "daemon/commands/status/screen.h"

namespace glanth {

struct Quit {
  bool operator==(const Quit&) const = default;
};

using KeyAction = std::variant<Quit, Scroll>;

class KeyDecoder {
 public:
  // The action of the key that this byte completes, if that key has one.
  std::optional<KeyAction> feed(char byte);

 private:
  enum class State : uint8_t { Plain, AfterEscape, InSequence };

  State state_ = State::Plain;
  std::string parameters_;
};

}  // namespace glanth
