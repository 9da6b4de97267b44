// The options of the `sip` check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/status_range.h"
#include "runtime/socket.h"
#include "tls/options.h"

namespace glanth {

struct SipOptions {
  std::optional<std::string> uri;  // Absent: the target's address.
  Transport transport = Transport::Udp;
  std::optional<TlsOptions> tls;  // Only over TCP.
  std::string from;
  std::vector<StatusRange> expect_status;
};

SipOptions parse_sip_options(OptionReader& reader);

}  // namespace glanth
