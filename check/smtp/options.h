// The options of the `smtp` check.
#pragma once

#include <optional>
#include <string>

#include "base/options.h"
#include "tls/options.h"

namespace glanth {

struct SmtpOptions {
  std::optional<std::string> helo;  // Absent: the connection's local address.
  std::optional<TlsOptions> tls;    // There for STARTTLS too.
  bool starttls = false;
};

SmtpOptions parse_smtp_options(OptionReader& reader);

}  // namespace glanth
