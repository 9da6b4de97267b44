/*
 * Reads the two switches, notes an error if both are on, and parses the TLS options as enabled if
 * either is.
 */
#include "check/frame/starttls_options.h"

namespace glanth {

TlsChoice parse_tls_or_starttls(OptionReader& reader) {
  const bool tls = reader.bool_option("tls", false);
  const bool starttls = reader.bool_option("starttls", false);
  if (tls && starttls) reader.add_error("starttls", "conflicts with tls");
  return {parse_tls_options(reader, tls || starttls, "requires tls = true or starttls = true"), starttls};
}

}  // namespace glanth
