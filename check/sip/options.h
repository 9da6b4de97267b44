// The options of the `sip` check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/status_range.h"
#include "tls/options.h"

namespace glanth {

enum class SipTransport : uint8_t { Udp, Tcp };

struct SipOptions {
  std::optional<std::string> uri;  // Absent: the target's address.
  SipTransport transport = SipTransport::Udp;
  std::optional<TlsOptions> tls;  // Only over TCP.
  std::string from;
  std::vector<StatusRange> expect_status;
};

SipOptions parse_sip_options(OptionReader& reader);

}  // namespace glanth
