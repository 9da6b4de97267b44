// A file of certificates or of a private key.
#include "tls/pem.h"

#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  if (const auto certificates = pem_certificates(input)) {
    for (const std::string& der : *certificates) parse_certificate(der);
  }
  if (const auto der = pem_private_key(input)) parse_private_key(der->view());
}

}  // namespace glanth
