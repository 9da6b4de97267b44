// The file beside the store that names, by fingerprint, the secrets that this daemon used.
#include "daemon/peers/rotation_record.h"

#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  require_round_trip(input, RotationRecord::parse,
                     [](const RotationRecord& record) { return record.to_string(); });
}

}  // namespace glanth
