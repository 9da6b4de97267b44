// SIP responses (RFC 3261): where one ends, in a datagram or on a stream, and what its head says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/check_error.h"

namespace glanth {

inline constexpr uint16_t kFirstFinalSipStatus = 200;

struct SipResponse {
  uint16_t status = 0;
  std::string reason;
  std::string call_id;
  std::string cseq_number;
  std::string cseq_method;
  std::optional<std::string> branch;  // Of the topmost Via.
  uint64_t content_length = 0;

  bool is_final() const { return status >= kFirstFinalSipStatus; }
};

// Three digits, from 100 to 699.
std::optional<uint16_t> parse_sip_status(std::string_view text);

// The part of a datagram that holds the head.
std::string_view sip_datagram_head(std::string_view datagram);

CheckResult<SipResponse> sip_parse_response(std::string_view head);

// The first 64 characters, with "?" for each control character.
std::string printable_excerpt(std::string_view text);

// Measures one frame of a stream: a response with its body, or a run of the line ends that may stand between
// responses. It remembers how far it has looked, so each call must see the bytes of the last one again.
class SipFramer {
 public:
  // The frame's size; while that is unknown, one more than is buffered.
  CheckResult<size_t> sip_frame(std::string_view buffered);

  // Of the frame that was measured; nothing for line ends.
  std::optional<SipResponse> take_response() { return std::move(response_); }

 private:
  size_t scanned_ = 0;
  size_t head_size_ = 0;
  std::optional<SipResponse> response_;
};

}  // namespace glanth
