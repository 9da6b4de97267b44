#include "runtime/frame_pool.h"

#include <gmock/gmock.h>
#include <malloc.h>

#include <array>
#include <thread>

namespace glanth {
namespace {

size_t bytes_in_use() {
  return ::mallinfo2().uordblks;
}

// Frames of a few sizes, all freed, as a loop leaves them on its thread.
void make_and_drop_frames() {
  std::array<void*, 64> frames{};
  for (size_t size = 64; size <= 1024; size *= 2) {
    for (void*& frame : frames) frame = allocate_frame(size);
    for (void* frame : frames) free_frame(frame, size);
  }
}

TEST(FramePool, GivesBackTheSparesOfAThreadThatEnds) {
  std::jthread(make_and_drop_frames).join();
  const size_t before = bytes_in_use();
  for (int thread = 0; thread < 200; ++thread) std::jthread(make_and_drop_frames).join();
  // A thread's spares of these sizes take some 120 KiB; 200 threads would keep 24 MiB.
  EXPECT_LT(bytes_in_use(), before + 256 * 1024);
}

}  // namespace
}  // namespace glanth
