// The TLS options that checks of both programs share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/options.h"

namespace glanth {

struct TlsOptions {
  bool tls_verify = true;
  std::optional<std::string> server_name;  // Absent: the target's IP address.
  std::optional<std::string> ca_file;      // Absent: the system's CA certificates.
};

// An IP address, or a DNS name of letters, digits, '-' and '_' whose last label is not a number.
bool is_valid_server_name(std::string_view name);

// Reads `tls_verify`, `server_name` and `ca_file`. For a check that will not use TLS it gives nothing, and
// notes `requires_text` for each of them that is present.
std::optional<TlsOptions> parse_tls_options(OptionReader& reader, bool uses_tls,
                                            std::string_view requires_text = "requires tls = true");

}  // namespace glanth
