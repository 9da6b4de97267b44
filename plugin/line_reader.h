// Reads a plugin's requests, a line at a time, blocking the calling thread.
#pragma once

#include <optional>
#include <string>

#include "base/io_error.h"

namespace glanth {

class LineReader {
 public:
  explicit LineReader(int input) : input_(input) {}

  // The next line without its end, or nothing at the end of the input. A line must be valid UTF-8.
  IoResult<std::optional<std::string>> next();

 private:
  IoResult<size_t> read_more();

  int input_;
  std::string buffer_;
  size_t line_start_ = 0;
};

}  // namespace glanth
