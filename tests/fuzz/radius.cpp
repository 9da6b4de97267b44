// A RADIUS response, as it comes and as a server that knows the secret would sign it.
#include "base/hash.h"
#include "check/radius/packet.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  constexpr size_t kAuthenticatorOffset = 4;
  const std::string secret = "secret";
  const RadiusRequest request{.identifier = 1, .authenticator = std::string(kRadiusAuthenticatorSize, 'a')};
  if (!is_radius_response(input, request)) return;
  require(!radius_check_response(input, request, secret, {}));

  std::string response(input);
  response.replace(kAuthenticatorOffset, kRadiusAuthenticatorSize, request.authenticator);
  response.replace(kAuthenticatorOffset, kRadiusAuthenticatorSize, digest(Hash::Md5, response + secret));
  std::ignore = radius_check_response(response, request, secret, {});
}

}  // namespace glanth
