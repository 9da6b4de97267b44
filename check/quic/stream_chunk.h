// Bytes of a QUIC stream, in either direction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glanth::quic {

struct StreamChunk {
  int64_t stream;
  std::string bytes;
  bool is_last = false;
  std::optional<uint64_t> reset_code;  // The server has abandoned the stream.
};

}  // namespace glanth::quic
