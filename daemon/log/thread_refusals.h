// How the daemon's log tells of threads that the system refuses: once for each run of refusals, whatever
// asked, and once when the system gives them again.
#pragma once

namespace glanth {

// For the rest of the process's life, before anything starts a thread.
void log_thread_refusals();

}  // namespace glanth
