// The TLS options of a protocol that can also upgrade a plain connection.
#pragma once

#include "tls/options.h"

namespace glanth {

struct TlsChoice {
  std::optional<TlsOptions> tls;  // There for either kind.
  bool starttls = false;
};

// Reads `tls`, `starttls` and the options that need one of them.
TlsChoice parse_tls_or_starttls(OptionReader& reader);

}  // namespace glanth
