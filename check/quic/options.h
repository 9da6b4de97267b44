// The options of the `quic` check.
#pragma once

#include "base/status_range.h"
#include "tls/options.h"

namespace glanth {

struct Http3Options {
  std::string path;
  std::optional<std::string> host_header;
  std::vector<StatusRange> expect_status;
  std::optional<std::string> expect_body;
};

struct QuicOptions {
  std::vector<std::string> alpn;
  TlsOptions tls;
  std::optional<Http3Options> http3;  // Absent: the handshake is the whole check.
};

QuicOptions parse_quic_options(OptionReader& reader);

}  // namespace glanth
