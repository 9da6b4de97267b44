// Messages of the Diameter base protocol (RFC 6733, sections 3 and 4).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/check_error.h"

namespace glanth {

// What the Message Length field can hold.
inline constexpr size_t kMaxDiameterMessageSize = 0xFF'FFFF;

enum class DiameterCommand : uint32_t {  // NOLINT(performance-enum-size): a peer may send any code.
  CapabilitiesExchange = 257,
  DeviceWatchdog = 280,
  DisconnectPeer = 282,
};

enum class AvpCode : uint32_t {  // NOLINT(performance-enum-size): likewise.
  HostIpAddress = 257,
  AuthApplicationId = 258,
  AcctApplicationId = 259,
  VendorSpecificApplicationId = 260,
  OriginHost = 264,
  SupportedVendorId = 265,
  VendorId = 266,
  ResultCode = 268,
  ProductName = 269,
  DisconnectCause = 273,
  OriginRealm = 296,
};

enum class AvpFlags : uint8_t { None = 0, Mandatory = 0x40 };

struct DiameterIds {
  uint32_t hop_by_hop = 0;
  uint32_t end_to_end = 0;

  DiameterIds next() const { return {hop_by_hop + 1, end_to_end + 1}; }
};

struct DiameterRequest {
  DiameterCommand command;
  DiameterIds ids;
  std::string avps;  // Encoded.
};

struct DiameterAvp {
  AvpCode code;
  std::optional<uint32_t> vendor_id;
  std::string value;
};

struct DiameterMessage {
  bool is_request = false;
  DiameterCommand command{};
  uint32_t hop_by_hop = 0;
  std::vector<DiameterAvp> avps;

  bool answers(const DiameterRequest& request) const {
    return !is_request && command == request.command && hop_by_hop == request.ids.hop_by_hop;
  }
};

// With its padding. The data of a grouped AVP is its encoded members.
std::string diameter_avp(AvpCode code, std::string_view data, AvpFlags flags = AvpFlags::Mandatory);
std::string diameter_avp(AvpCode code, uint32_t number);

std::string diameter_encode(const DiameterRequest& request);

// The size of the message that begins with these bytes, or how many it takes to tell.
CheckResult<size_t> diameter_check_header(std::string_view buffered);

// Takes a whole message, as `diameter_check_header` measured it.
CheckResult<DiameterMessage> diameter_decode(std::string_view bytes);

}  // namespace glanth
