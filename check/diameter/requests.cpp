#include "check/diameter/requests.h"

#include "base/bytes.h"
#include "base/random.h"

namespace glanth {
namespace {

// IANA's address family numbers.
constexpr uint16_t kFamilyIpv4 = 1;
constexpr uint16_t kFamilyIpv6 = 2;

constexpr uint32_t kNoVendor = 0;

// The cause that asks the peer not to connect back.
constexpr uint32_t kDoNotWantToTalkToYou = 2;

std::string diameter_origin_avps(const DiameterOptions& options) {
  return diameter_avp(AvpCode::OriginHost, options.origin_host) +
         diameter_avp(AvpCode::OriginRealm, options.origin_realm);
}

std::string host_ip_address_avp(const IpAddress& ip) {
  std::string data;
  ByteWriter(data).u16(ip.is_v4() ? kFamilyIpv4 : kFamilyIpv6).bytes(ip.bytes());
  return diameter_avp(AvpCode::HostIpAddress, data);
}

std::string vendor_specific_avp(const VendorSpecificApplication& application) {
  const bool is_auth = application.kind == VendorSpecificApplication::Kind::Auth;
  const AvpCode id_code = is_auth ? AvpCode::AuthApplicationId : AvpCode::AcctApplicationId;
  return diameter_avp(AvpCode::VendorSpecificApplicationId,
                      diameter_avp(AvpCode::VendorId, application.vendor_id) +
                          diameter_avp(id_code, application.application_id));
}

}  // namespace

DiameterIds diameter_random_ids() {
  const uint64_t bits = random_u64();
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

DiameterRequest diameter_cer(const DiameterOptions& options, const IpAddress& local, DiameterIds ids) {
  std::string avps = diameter_origin_avps(options);
  avps += host_ip_address_avp(options.host_ip_address.value_or(local));
  avps += diameter_avp(AvpCode::VendorId, kNoVendor);
  avps += diameter_avp(AvpCode::ProductName, "glanth", AvpFlags::None);
  for (const uint32_t id : options.supported_vendor_ids) avps += diameter_avp(AvpCode::SupportedVendorId, id);
  for (const uint32_t id : options.auth_application_ids) avps += diameter_avp(AvpCode::AuthApplicationId, id);
  for (const uint32_t id : options.acct_application_ids) avps += diameter_avp(AvpCode::AcctApplicationId, id);
  for (const auto& entry : options.vendor_specific_application_ids) avps += vendor_specific_avp(entry);
  return {DiameterCommand::CapabilitiesExchange, ids, std::move(avps)};
}

DiameterRequest diameter_dwr(const DiameterOptions& options, DiameterIds ids) {
  return {DiameterCommand::DeviceWatchdog, ids, diameter_origin_avps(options)};
}

DiameterRequest diameter_dpr(const DiameterOptions& options, DiameterIds ids) {
  return {DiameterCommand::DisconnectPeer, ids,
          diameter_origin_avps(options) + diameter_avp(AvpCode::DisconnectCause, kDoNotWantToTalkToYou)};
}

}  // namespace glanth
