// A peer's datagram, and the message in one that is properly sealed.
#include "daemon/peers/aead.h"
#include "daemon/peers/frame.h"
#include "daemon/peers/message.h"
#include "daemon/peers/protocol.h"
#include "daemon/peers/voter.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

// Builds a new link, voter and protocol for every datagram, so no peer state carries over from one
// call to the next. `fuzz` calls it twice: with the raw input, and with the same bytes sealed
// under the current secret, so that they get past authentication to the message inside.
void receive(std::string_view datagram, const PeerSecrets& secrets) {
  const SocketAddress own = SocketAddress::parse("192.0.2.1:7946").value();
  const SocketAddress peer = SocketAddress::parse("192.0.2.2:7946").value();
  const auto link = std::make_shared<PeerLink>(own);
  link->quorum.set_services(
      std::array{ServiceConfig{.name = "web", .backends = {{.addr = "b1"}}, .check_digest = "digest"}});
  const BackendVoter voter(link, "web", "b1");
  PeerProtocol protocol({.listen = own, .members = {own, peer}}, "east", secrets, *link);
  const Moment now{.monotonic = monotonic_now(), .unix_ms = 1'000'000};
  protocol.receive(datagram, peer, now);
  protocol.review(now.monotonic);
}

}  // namespace

void fuzz(std::string_view input) {
  // Static, so that it runs once per process, before the first seal below.
  [[maybe_unused]] static const bool ready = init_aead().has_value();
  static const PeerSecrets secrets(PeerSecret(SecretBytes(std::string(32, 's'))));
  // The overhead is 0 because no frame goes around the message here.
  require_round_trip(input, decode_peer_message,
                     [](const PeerMessage& message) { return encode_peer_message(message, 0); });
  receive(input, secrets);
  receive(seal_gqp2(input, secrets.current()), secrets);
}

}  // namespace glanth
