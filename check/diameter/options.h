// The options of the `diameter` check: the node that it claims to be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/options.h"
#include "tls/client_config.h"

namespace glanth {

struct VendorSpecificApplication {
  enum class Kind : uint8_t { Auth, Acct };

  uint32_t vendor_id;
  Kind kind;
  uint32_t application_id;
};

struct DiameterOptions {
  std::string origin_host;
  std::string origin_realm;
  std::vector<uint32_t> auth_application_ids;
  std::vector<uint32_t> acct_application_ids;
  std::vector<VendorSpecificApplication> vendor_specific_application_ids;
  std::vector<uint32_t> supported_vendor_ids;
  std::optional<ClientCertificateFiles> client_certificate;
  std::optional<TlsOptions> tls;
  std::optional<IpAddress> host_ip_address;  // Absent: the connection's local address.
};

DiameterOptions parse_diameter_options(OptionReader& reader);

}  // namespace glanth
