// The terminal, taken over for the live view: in raw mode and on its alternate screen. It is given back as it
// was when this object goes, and also when a fatal error ends the process. There is one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "runtime/async_fd.h"

namespace glanth {

class Terminal {
 public:
  // Keys come from standard input if that is a terminal, and otherwise from /dev/tty.
  static IoResult<std::unique_ptr<Terminal>> take_over();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Nothing if the terminal does not tell.
  static std::optional<size_t> rows();

  // A frame that fails is lost; the next one repaints everything.
  static void draw(std::string_view frame);

  // The next bytes typed. Waits for ever once the input has ended or failed.
  Task<std::string> read_input();

 private:
  explicit Terminal(Fd input) : input_(std::move(input)) {}

  AsyncFd input_;
  bool input_ended_ = false;
};

}  // namespace glanth
