// The frames of AMQP 0-9-1 that open and close a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/check_error.h"

namespace glanth {

inline constexpr std::string_view kAmqpProtocolHeader{"AMQP\0\0\x09\x01", 8};

// The largest payload that a check takes, with the frame's header and end.
inline constexpr size_t kMaxAmqpFrameSize = 131'080;

// Of the class Connection.
enum class AmqpMethodId : uint8_t {
  Start = 10,
  StartOk = 11,
  Tune = 30,
  TuneOk = 31,
  Open = 40,
  OpenOk = 41,
  Close = 50,
  CloseOk = 51,
};

struct AmqpMethod {
  uint16_t class_id;
  uint16_t method_id;
  std::string arguments;

  bool is(AmqpMethodId id) const;
};

struct AmqpTune {
  uint16_t channel_max;
  uint32_t frame_max;
};

struct AmqpClose {
  uint16_t reply_code;
  std::string reply_text;
};

// Each of these gives a whole frame.
std::string amqp_start_ok(std::string_view user, std::string_view password);
std::string amqp_tune_ok(const AmqpTune& offer);
std::string amqp_open(std::string_view vhost);
std::string amqp_close();
std::string amqp_close_ok();

// Refuses a login that is too long for a frame sent before Tune.
Result<> amqp_check_start_ok_size(std::string_view user, std::string_view password);

// The size of the frame that begins with these bytes, or how many it takes to tell.
CheckResult<size_t> amqp_frame_size(std::string_view buffered);

// Takes a whole frame, and gives nothing for a heartbeat.
CheckResult<std::optional<AmqpMethod>> amqp_parse_frame(std::string_view frame);

// These take a method's arguments.
CheckResult<std::string_view> amqp_start_mechanisms(std::string_view arguments);
CheckResult<AmqpTune> amqp_parse_tune(std::string_view arguments);
CheckResult<AmqpClose> amqp_parse_close(std::string_view arguments);

bool amqp_offers_plain(std::string_view mechanisms);

}  // namespace glanth
