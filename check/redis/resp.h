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

  Kind kind;
  std::string text;  // Of an integer, its decimal form.
  std::vector<RespReply> items;
};

std::string resp_encode(const std::vector<std::string_view>& arguments);

// Removes one reply from the front of the input. Gives nothing while the reply is incomplete, and the input
// is then in no particular state.
Result<std::optional<RespReply>> resp_parse(std::string_view& input, int depth = 0);

// "+OK", "a bulk string of 2 bytes"
std::string describe_reply(const RespReply& reply);

}  // namespace glanth::redis
