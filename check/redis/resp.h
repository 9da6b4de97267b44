// Commands and replies of the Redis serialization protocol, version 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glanth::redis {

struct RespReply {
  enum class Kind : uint8_t { Simple, Error, Integer, Bulk, NullBulk, Array, NullArray };

  bool operator==(const RespReply&) const = default;

  Kind kind;
  std::string text;  // Of an integer, its decimal form.
  // The elements of the outermost array. No verdict looks deeper, and elements nested without end would cost
  // many times their bytes, so an array inside an array keeps only its length.
  std::vector<RespReply> items;
  size_t length = 0;  // Of an array.
};

std::string resp_encode(const std::vector<std::string_view>& arguments);

// Reads one reply from bytes that arrive in pieces. It takes up where it stopped, so that a reply costs as
// much however it is split, and a server that streams a reply without end cannot make each read dearer.
class RespParser {
 public:
  // The input holds every byte since the reply began: what the last call was given, and more. Gives the reply
  // once it is whole; it has then taken `taken()` bytes from the front, and the parser is spent.
  Result<std::optional<RespReply>> parse(std::string_view input);

  size_t taken() const { return position_; }

  // How many bytes it has searched for line ends. None twice, and none of a bulk string's data.
  size_t scanned() const { return scanned_; }

 private:
  struct OpenArray {
    RespReply reply;
    size_t missing;  // Elements yet to come.
  };

  Result<std::optional<RespReply>> parse_element(std::string_view input);
  Result<std::optional<RespReply>> parse_bulk_data(std::string_view input);
  std::optional<size_t> find_line_end(std::string_view input);

  // A whole element: the reply if it is the outermost one, else nothing.
  std::optional<RespReply> complete(RespReply element);

  std::vector<OpenArray> open_;      // The arrays that the next element belongs to, the outermost first.
  std::optional<size_t> bulk_size_;  // Of a bulk string whose length line has been taken, but not its data.
  size_t position_ = 0;              // Where the next element, or the bulk string's data, begins.
  size_t searched_ = 0;              // No line end begins between the position and here.
  size_t scanned_ = 0;
};

// Removes one reply from the front of the input. Gives nothing while the reply is incomplete, and the input
// is then as it was.
Result<std::optional<RespReply>> resp_parse(std::string_view& input);

// "+OK", "a bulk string of 2 bytes"
std::string describe_reply(const RespReply& reply);

}  // namespace glanth::redis
