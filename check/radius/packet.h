// RADIUS packets (RFC 2865) and the two authenticators that protect them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/check_error.h"
#include "check/radius/options.h"

namespace glanth {

inline constexpr size_t kRadiusAuthenticatorSize = 16;

struct RadiusCredentials {
  std::string user;
  std::string password;
};

struct RadiusRequest {
  uint8_t identifier;
  std::string authenticator;
  std::optional<RadiusCredentials> credentials;  // With them an Access-Request, otherwise a Status-Server.
  std::string nas_identifier;
};

// Every text must fit in its attribute.
std::string radius_request(const RadiusRequest& request, std::string_view secret);

// False for a datagram that is to be ignored.
bool is_radius_response(std::string_view datagram, const RadiusRequest& request);

// Authenticates a datagram that `is_radius_response`, and only then judges its code.
CheckResult<> radius_check_response(std::string_view response, const RadiusRequest& request,
                                    std::string_view secret, const RadiusOptions& options);

}  // namespace glanth
