#include "runtime/platform/heap.h"

#include <malloc.h>

namespace glanth {

void share_one_heap() {
  ::mallopt(M_ARENA_MAX, 1);
}

void trim_heap() {
  ::malloc_trim(0);
}

}  // namespace glanth
