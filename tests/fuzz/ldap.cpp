// The messages of an LDAP server.
#include "check/ldap/messages.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  while (const auto frame = take_frame(input, ldap::ldap_frame_length)) {
    if (const auto result = ldap::ldap_read_result(*frame)) ldap::ldap_result_name(*result);
  }
}

}  // namespace glanth
