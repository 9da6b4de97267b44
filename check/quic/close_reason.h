// The words for the ways in which a QUIC connection ends (RFC 9000, section 20).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glanth::quic {

enum class ClosedBy : uint8_t { LocalTransport, PeerTransport, PeerApplication };

std::string quic_error_text(ClosedBy closer, uint64_t code, std::string_view reason);

}  // namespace glanth::quic
