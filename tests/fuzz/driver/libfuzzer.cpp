// Hands libFuzzer's inputs to the target.
#include "base/bytes.h"
#include "tests/fuzz/driver/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glanth::fuzz(glanth::byte_view(data, size));
  return 0;
}
