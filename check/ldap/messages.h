// The LDAP messages of a bind, an unbind and StartTLS (RFC 4511).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glanth::ldap {

inline constexpr uint8_t kBindResponse = 0x61;
inline constexpr uint8_t kExtendedResponse = 0x78;

inline constexpr uint8_t kUnsolicitedId = 0;
inline constexpr uint8_t kFirstId = 1;

struct LdapResult {
  int64_t message_id;
  uint8_t operation;
  int64_t code;
  std::string diagnostic;

  bool is_success() const { return code == 0; }
};

std::string ldap_bind_request(uint8_t id, std::string_view name, std::string_view password);
std::string ldap_unbind_request(uint8_t id);
std::string ldap_starttls_request();

// The size of the message that begins with these bytes; one byte more than there is while that is unknown.
Result<size_t> ldap_frame_length(std::string_view received);

Result<LdapResult> ldap_read_result(std::string_view frame);

// "49 invalidCredentials: account locked"
std::string ldap_result_name(const LdapResult& result);

}  // namespace glanth::ldap
