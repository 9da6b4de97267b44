// Reads whole length-delimited frames, and never a byte of the frame after.
#pragma once

#include "check/frame/connection.h"

namespace glanth {

struct Framing {
  // Given the bytes so far: the size of the whole frame, or of its header while that is incomplete.
  CheckResult<size_t> (*frame_size)(std::string_view received);
  size_t max_frame;

  // The failures, each of which follows the prefix of the phase.
  std::string_view closed = "connection closed";
  std::string_view too_large;

  // For a protocol in which a close is the server's way to refuse: it takes the place of the phase's prefix.
  std::optional<std::string_view> closed_prefix;
  bool reset_is_close = false;
};

// The frame with its header. One that is announced as too large is refused unread.
Task<CheckResult<std::string>> read_frame(Connection& connection, const Framing& framing,
                                          std::string_view prefix);

}  // namespace glanth
