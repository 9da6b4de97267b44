// The state that a program must put its own process in before anything else.
#pragma once

namespace glanth {

// Opens /dev/null in place of a closed standard stream, ignores SIGPIPE, undoes an inherited signal mask or
// ignored SIGCHLD, and raises the soft limit on descriptors to the hard one.
void prepare_process();

}  // namespace glanth
