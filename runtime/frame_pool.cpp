#include "runtime/frame_pool.h"

#include <array>
#include <new>
#include <utility>

namespace glanth {
namespace {

// The blocks of malloc hold 8 bytes more than a multiple of 16, so rounding up to that wastes nothing.
constexpr size_t kSmallestSize = 8;
constexpr size_t kSizeStep = 16;
constexpr size_t kMaxPooledSize = 2048;

// A tick of the check loop starts a hundred checks or more at once, each with a frame of every size on its
// way, and the frames beyond the spares would each cost a trip through malloc. A frame that is reused would
// hide a use after its release from the sanitizer.
#if __has_feature(address_sanitizer)
constexpr size_t kMaxSpares = 0;
#else
constexpr size_t kMaxSpares = 512;
#endif

struct Spare {
  Spare* next;
};

// The spare frames of one size.
struct Shelf {
  Spare* top;
  size_t count;
};

thread_local std::array<Shelf, kMaxPooledSize / kSizeStep + 1> shelves;

// Threads come and go with plugins, and each left its spares behind. The shelves stay plain, so that the
// frames of a check pay no guard for them; the first spare of a thread arms a clearer instead, and a frame
// freed after it has run goes back to the system.
thread_local bool shelves_closed = false;
thread_local bool clearer_armed = false;

struct ShelfClearer {
  ~ShelfClearer() {
    shelves_closed = true;
    for (Shelf& shelf : shelves) {
      while (shelf.top) ::operator delete(std::exchange(shelf.top, shelf.top->next));
      shelf.count = 0;
    }
  }
};

void arm_clearer() {
  clearer_armed = true;
  // Made here, it is destroyed at the thread's end, which the build's flags leave out for other variables.
  [[clang::always_destroy]] thread_local const ShelfClearer clearer;
}

size_t steps_for(size_t size) {
  return (size - kSmallestSize + kSizeStep - 1) / kSizeStep;
}

}  // namespace

void* allocate_frame(size_t size) {
  const size_t steps = steps_for(size);
  if (steps >= shelves.size() || !shelves[steps].top)
    return ::operator new(kSmallestSize + steps * kSizeStep);
  Shelf& shelf = shelves[steps];
  --shelf.count;
  return std::exchange(shelf.top, shelf.top->next);
}

void free_frame(void* frame, size_t size) noexcept {
  const size_t steps = steps_for(size);
  if (steps >= shelves.size() || shelves[steps].count == kMaxSpares || shelves_closed)
    return ::operator delete(frame);
  if (!clearer_armed) arm_clearer();
  Shelf& shelf = shelves[steps];
  ++shelf.count;
  shelf.top = new (frame) Spare{shelf.top};
}

}  // namespace glanth
