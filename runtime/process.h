// The state that a program must put its own process in before anything else, and how it ends.
#pragma once

namespace glanth {

// Opens /dev/null in place of a closed standard stream, ignores SIGPIPE, undoes an inherited signal mask or
// ignored SIGCHLD, and raises the soft limit on descriptors to the hard one.
void prepare_process();

// Skips the exit handlers while an abandoned blocking job runs: they would free what it is using, such as
// OpenSSL's tables, and a clean stop would end in a crash.
[[noreturn]] void exit_process(int status);

}  // namespace glanth
