/*
 * Small helpers that work their answers out from their arguments and keep no state.
 */
#include "daemon/config/config.h"

namespace glanth {

std::string_view to_string(PeerCipher cipher) {
  return cipher == PeerCipher::Aes256Gcm ? "aes-256-gcm" : "chacha20-poly1305";
}

// The time-out is left out, so two services can agree here and still have different digests.
bool check_definitions_differ(const ServiceConfig& left, const ServiceConfig& right) {
  return left.checker_identity != right.checker_identity || left.check_options != right.check_options;
}

size_t Config::backend_count() const {
  size_t count = 0;
  for (const ServiceConfig& service : services) count += service.backends.size();
  return count;
}

}  // namespace glanth
