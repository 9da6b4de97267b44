/*
 * Prepares the process before GoogleTest is set up, then runs the tests.
 */
#include <gmock/gmock.h>

#include "runtime/process.h"

int main(int argc, char** argv) {
  glanth::prepare_process();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
