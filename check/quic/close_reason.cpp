/*
 * Turns the code and reason of a closed QUIC connection into one line of text. Who closed it
 * decides how the code is read: TLS alerts are picked out first, for either side's transport, then
 * codes from the peer are given as bare numbers, and only this side's own transport errors are put
 * into words.
 */
#include "check/quic/close_reason.h"

#include <fmt/format.h>

#include <array>

#include "base/utf8.h"

namespace glanth::quic {
namespace {

// RFC 9001, section 4.8: a TLS alert is sent as this plus its number.
constexpr uint64_t kFirstCryptoCode = 0x100;
// An alert is one byte, so its 256 values fill the range from 0x100 to 0x1FF.
constexpr uint64_t kLastCryptoCode = 0x1FF;
constexpr uint64_t kNoApplicationProtocol = 120;

// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr auto kTransportErrors = std::to_array<std::string_view>({
    "the connection is being closed abruptly in the absence of any error",
    "the endpoint encountered an internal error and cannot continue with the connection",
    "the server refused to accept a new connection",
    "received more data than permitted in advertised data limits",
    "received a frame for a stream identifier that exceeded advertised the stream limit for the "
    "corresponding stream type",
    "received a frame for a stream that was not in a state that permitted that frame",
    "received a STREAM frame or a RESET_STREAM frame containing a different final size to the one already "
    "established",
    "received a frame that was badly formatted",
    "received transport parameters that were badly formatted, included an invalid value, was absent even "
    "though it is mandatory, was present though it is forbidden, or is otherwise in error",
    "the number of connection IDs provided by the peer exceeds the advertised active_connection_id_limit",
    "detected an error with protocol compliance that was not covered by more specific error codes",
    "received an invalid Retry Token in a client Initial",
    "the application or application protocol caused the connection to be closed during the handshake",
    "received more data in CRYPTO frames than can be buffered",
    "key update error",
    "the endpoint has reached the confidentiality or integrity limit for the AEAD algorithm",
    "no viable network path exists",
});
// NOLINTEND(bugprone-suspicious-missing-comma)

std::string quic_tls_alert_text(uint64_t alert, std::string_view reason) {
  // Takes precedence over the reason, so a failed ALPN negotiation reads the same whatever text
  // came with it.
  if (alert == kNoApplicationProtocol) return "tls: no application protocol (ALPN)";
  return reason.empty() ? fmt::format("tls: alert {}", alert) : "tls: " + utf8_lossy(reason);
}

}  // namespace

std::string quic_error_text(ClosedBy closer, uint64_t code, std::string_view reason) {
  // An application has its own number space. HTTP/3's codes begin at 0x100 too, so its "no error"
  // would read as TLS alert 0 if the closer were not tested. From the transport, 0x128 is alert 40
  // and gives "tls: alert 40" when there is no reason.
  if (closer != ClosedBy::PeerApplication && code >= kFirstCryptoCode && code <= kLastCryptoCode) {
    return quic_tls_alert_text(code - kFirstCryptoCode, reason);
  }
  const std::string cause = reason.empty() ? "" : ": " + utf8_lossy(reason);
  if (closer != ClosedBy::LocalTransport) return fmt::format("quic: closed by peer: {}{}", code, cause);
  // The code is the index, so the table must keep the order of the numbers without gaps: 0 is its
  // first text, 16 its last, and 17 gives "unknown error".
  return fmt::format("quic: {}{}", code < kTransportErrors.size() ? kTransportErrors[code] : "unknown error",
                     cause);
}

}  // namespace glanth::quic
