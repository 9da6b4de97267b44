// Turns the zone's answer into a message that fits its transport. A reply lasts until the encoder's next use.
#pragma once

#include <string_view>

#include "daemon/dns/zone.h"
#include "dns/encoder.h"
#include "runtime/socket.h"

namespace glanth {

// What does not fit is left out: first all the glue, then, with TC set, records from the end.
std::string_view fit_response(dns::Encoder& encoder, const dns::Message& request, const ZoneAnswer& answer,
                              const DnsSettings& settings, Transport transport);

// The question, if it could be read, and TC, for a client over its rate limit.
std::string_view empty_truncated_response(dns::Encoder& encoder, const dns::Header& request,
                                          const dns::QuestionSection& questions);

// For a request of which only the header could be read.
std::string_view format_error_response(dns::Encoder& encoder, const dns::Header& request);

}  // namespace glanth
