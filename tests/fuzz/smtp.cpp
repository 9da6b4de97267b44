// The replies of an SMTP server.
#include "check/smtp/reply.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

// Feeds lines, newline included, to one reply until it is complete, then starts afresh. A refused
// line ends the run; a tail without a newline is ignored.
void fuzz(std::string_view input) {
  SmtpReply reply;
  for (size_t end = input.find('\n'); end != std::string_view::npos; end = input.find('\n')) {
    if (!reply.add_line(input.substr(0, end + 1))) return;
    input.remove_prefix(end + 1);
    if (!reply.is_complete()) continue;
    std::ignore = reply.summary();
    std::ignore = reply.has_starttls();
    reply = {};
  }
}

}  // namespace glanth
