// The options of the `dns` check, and the names that they and its reasons give to types and response codes.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "dns/message.h"
#include "runtime/socket.h"

namespace glanth {

struct DnsOptions {
  dns::Question question;
  Transport transport = Transport::Udp;
  bool recursion_desired = true;
  bool expect_answer = false;
  std::vector<dns::Rcode> expect_rcode;
};

DnsOptions parse_dns_options(OptionReader& reader);

// Of a type that the options accept.
std::string_view dns_type_name(dns::RecordType type);

// The number, for a code that has no name here.
std::string dns_rcode_name(dns::Rcode rcode);

}  // namespace glanth
