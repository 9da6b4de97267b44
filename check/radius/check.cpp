/*
 * Performs one RADIUS exchange: it reads the secret, builds a request, sends it and judges the
 * reply. The files are read before the socket is opened, so an unreadable one ends the check
 * before a packet is sent. One `RadiusRequest` serves to encode the packet, to recognise its reply
 * and to judge it.
 */
#include "check/radius/check.h"

#include "base/random.h"
#include "check/frame/udp.h"
#include "check/radius/packet.h"

namespace glanth {
namespace {

// The caller's options outlive it.
Task<CheckResult<RadiusRequest>> new_request(const RadiusOptions& options, ReadLimit read_by) {
  RadiusRequest request{.identifier = static_cast<uint8_t>(random_u64()),
                        .authenticator = random_bytes(kRadiusAuthenticatorSize),
                        .nas_identifier = options.nas_identifier};
  // `password_file` can be dereferenced here because the option parser reports an error when one
  // of the two is given without the other.
  if (options.user) {
    CO_TRY_ASSIGN(std::string password, co_await read_radius_password(*options.password_file, read_by));
    request.credentials = {*options.user, std::move(password)};
  }
  co_return request;
}

}  // namespace

Task<CheckResult<>> radius_check(const Probe& probe, const RadiusOptions& options) {
  CO_TRY_ASSIGN(const std::string secret,
                co_await read_radius_secret(options.secret_file, probe.read_limit()));
  CO_TRY_ASSIGN(const RadiusRequest request, co_await new_request(options, probe.read_limit()));
  CO_TRY_ASSIGN(UdpLink link, udp_connect(probe.target));

  // Datagrams that do not answer this very request are passed over instead of failing the check.
  const auto acceptor = [&request](std::string_view datagram) {
    return is_radius_response(datagram, request) ? Reception::Accept : Reception::Ignore;
  };
  CO_TRY_ASSIGN(const std::string response,
                co_await udp_round_trip(link, probe, radius_request(request, secret), acceptor));
  co_return radius_check_response(response, request, secret, options);
}

}  // namespace glanth
