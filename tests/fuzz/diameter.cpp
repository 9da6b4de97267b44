// The messages of a Diameter peer.
#include "check/diameter/message.h"
#include "check/diameter/result_code.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  while (const auto frame = take_frame(input, diameter_check_header)) {
    if (const auto message = diameter_decode(*frame)) std::ignore = diameter_result_code(*message, "cea");
  }
}

}  // namespace glanth
