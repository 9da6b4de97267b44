/*
 * Checks the texts for a closed QUIC connection, where a TLS alert is told from other codes by who
 * closed it.
 */
#include "check/quic/close_reason.h"

#include <gmock/gmock.h>

namespace glanth::quic {
namespace {

using enum ClosedBy;

TEST(CloseReason, OnlyATransportCodeCanBeATlsAlert) {
  // 0x128 is 0x100 plus the alert, 0x28 or 40; 0x178 likewise carries alert 120.
  EXPECT_EQ(quic_error_text(PeerTransport, 0x128, ""), "tls: alert 40");
  EXPECT_EQ(quic_error_text(PeerTransport, 0x178, "ignored"), "tls: no application protocol (ALPN)");
  EXPECT_EQ(quic_error_text(PeerApplication, 0x100, "bye\xFF"), "quic: closed by peer: 256: bye\uFFFD");
  EXPECT_EQ(quic_error_text(PeerTransport, 2, ""), "quic: closed by peer: 2");
  EXPECT_EQ(quic_error_text(LocalTransport, 0x10, ""), "quic: no viable network path exists");
}

}  // namespace
}  // namespace glanth::quic
