// Runs the target on each file that is named, for builds without libFuzzer.
#include <span>

#include "base/file.h"
#include "tests/fuzz/driver/target.h"

int main(int argc, char** argv) {
  glanth::require(argc > 1);
  for (const char* path : std::span(argv, argc).subspan(1)) {
    fmt::print(stderr, "Running: {}\n", path);
    glanth::fuzz(glanth::open_capped(path, SIZE_MAX).value());
  }
}
