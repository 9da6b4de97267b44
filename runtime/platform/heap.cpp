/*
 * Asks glibc to trim its heap, keeping no padding on top.
 */
#include "runtime/platform/heap.h"

#include <malloc.h>

namespace glanth {

void trim_heap() {
  ::malloc_trim(0);
}

}  // namespace glanth
