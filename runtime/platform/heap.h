// What the allocator does not do unasked.
#pragma once

namespace glanth {

// Gives the system back the pages that hold nothing. It may take some milliseconds.
void trim_heap();

}  // namespace glanth
