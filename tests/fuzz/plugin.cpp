// The lines between the daemon and a plugin, in both directions, and the options that they carry.
#include "check/protocols.h"
#include "daemon/plugin/lines.h"
#include "plugin/messages.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  LineSplitter lines;
  lines.feed(input);
  while (const auto line = lines.next()) {
    std::ignore = line->quoted();
    require_round_trip(line->text, decode_response, encode_response);
    require_round_trip(line->text, decode_request, encode_request);
    const auto request = decode_request(line->text);
    if (const auto* validate = request ? std::get_if<Request::Validate>(&*request) : nullptr) {
      for (const Plugin& protocol : check_protocols()) protocol.validate(validate->options);
    }
  }
  lines.finish();
}

}  // namespace glanth
