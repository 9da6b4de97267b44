// The OPTIONS request of a SIP check (RFC 3261, section 11), and the identifiers that tie a response to it.
#pragma once

#include <string>

#include "base/address.h"
#include "check/sip/options.h"
#include "check/sip/response.h"

namespace glanth {

struct SipIds {
  std::string branch;
  std::string tag;
  std::string call_id;
};

// New ones at every call.
SipIds sip_ids();

std::string sip_options_request(const SipOptions& options, const SipIds& ids, const SocketAddress& local,
                                const SocketAddress& target);

bool sip_response_matches(const SipResponse& response, const SipIds& ids);

}  // namespace glanth
