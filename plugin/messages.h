// The messages between the daemon and a plugin, one JSON object a line (docs/plugin-protocol.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/options.h"
#include "base/result.h"
#include "base/value.h"

namespace glanth {

inline constexpr uint32_t kPluginProtocol = 1;

struct Target {
  std::string ip;
  uint16_t port = 0;
};

struct Request {
  struct Hello {
    uint32_t protocol = kPluginProtocol;
  };
  struct Validate {
    uint64_t id = 0;
    Table options;
  };
  struct Check {
    uint64_t id = 0;
    std::string service;
    Target target;
    Table options;
    uint64_t timeout_ms = 0;
  };
  using Any = std::variant<Hello, Validate, Check>;
};

using ValidateError = OptionError;

struct Response {
  struct Hello {
    uint32_t protocol = kPluginProtocol;
    std::string name;
    std::string version;
  };
  struct Validate {
    uint64_t id = 0;
    std::vector<ValidateError> errors;
  };
  struct Check {
    uint64_t id = 0;
    Value result;  // "up", "down" or "error". Anything else still reaches the requester, which refuses it.
    std::optional<std::string> reason;
  };
  using Any = std::variant<Hello, Validate, Check>;
};

// Lines are without their line end. A decoder's error may quote the line.
std::string encode_request(const Request::Any& request);
std::string encode_response(const Response::Any& response);
Result<Request::Any> decode_request(std::string_view line);
Result<Response::Any> decode_response(std::string_view line);

}  // namespace glanth
