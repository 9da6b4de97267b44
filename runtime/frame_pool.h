// Memory for coroutine frames. A check makes and drops a dozen within a millisecond, and the frame that the
// thread freed last is still in the processor's cache.
#pragma once

#include <cstddef>

namespace glanth {

void* allocate_frame(size_t size);
void free_frame(void* frame, size_t size) noexcept;

}  // namespace glanth
