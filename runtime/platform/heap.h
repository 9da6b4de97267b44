// What the allocator does not do unasked.
#pragma once

namespace glanth {

// Has every thread allocate from one heap, before the first thread starts. Memory that one thread frees, such
// as a configuration's after it is loaded, is then there for the others. Checks and DNS answers allocate
// almost nothing, so the threads seldom meet at its lock.
void share_one_heap();

// Gives the system back the pages that hold nothing. It may take some milliseconds.
void trim_heap();

}  // namespace glanth
