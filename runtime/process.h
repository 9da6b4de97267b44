// The state that a program must put its own process in before anything else, and how it ends.
#pragma once

namespace glanth {

// Opens /dev/null in place of a closed standard stream, ignores SIGPIPE, undoes an inherited signal mask or
// ignored SIGCHLD, and raises the soft limit on descriptors to the hard one.
void prepare_process();

// Gives standard error's reader a moment for the last lines. Skips the exit handlers while an abandoned
// blocking job or a blocked write to standard error runs: they would free what it is using, such as OpenSSL's
// tables or the log's settings, and a clean stop would end in a crash.
[[noreturn]] void exit_process(int status);

}  // namespace glanth
