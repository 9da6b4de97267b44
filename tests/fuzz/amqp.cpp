// The frames of an AMQP broker.
#include "check/amqp/frames.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  while (const auto frame = take_frame(input, amqp_frame_size)) {
    const auto method = amqp_parse_frame(*frame);
    // Skips a frame that fails to parse as well as one that yields no method.
    if (!method || !*method) continue;
    const std::string& arguments = (*method)->arguments;
    // Each decoder gets the arguments whatever the method is, so it also meets bytes laid out for
    // another.
    if (const auto mechanisms = amqp_start_mechanisms(arguments)) amqp_offers_plain(*mechanisms);
    if (const auto offer = amqp_parse_tune(arguments)) {
      require(amqp_parse_frame(amqp_tune_ok(*offer)).has_value());
    }
    std::ignore = amqp_parse_close(arguments);
  }
}

}  // namespace glanth
