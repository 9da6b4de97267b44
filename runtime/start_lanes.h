// The threads on which child processes start. posix_spawn returns only when the child's execve has ended,
// which a program on a hung file system draws out for as long as it hangs, so each program has a lane of its
// own: a start that hangs holds up only the starts of its own program. A lane runs several starts at once
// while its program returns them, and no more threads once one has hung, so that the program holds few.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/io_error.h"
#include "runtime/task.h"

namespace glanth {

// How long a start may run before the next start of its program reports it, and its lane stops growing.
inline constexpr Duration kSlowStart = 1s;

// Starts that run at once in all lanes, those past `kSlowStart` aside, so that many busy programs together
// run no more than one does. The system starts no more a second with more: each `posix_spawn` maps and unmaps
// a stack under the one lock of the process's memory map, which the others then wait for.
inline constexpr size_t kMostRunningStarts = 4;

// Told once of each start that has not returned within `kSlowStart`, on the thread of a later start of the
// same program. It must not block.
using SlowStartNotice = void (*)(std::string_view program, Duration running);
void set_slow_start_notice(SlowStartNotice notice);

// Runs `start` on the lane of `program`: once the starts queued there before it have begun, or, once starts
// wait there longer than the system takes to make them, before those, so that the start with the most time
// left for its check is made. Fails only when the system refuses the lane its first thread. Cancelling the
// wait skips a start that has not begun; one that has begun runs on unheard, so it must own what it uses,
// which is destroyed on the lane's thread.
Task<IoResult<>> run_in_lane(std::string program, std::move_only_function<void()> start);

}  // namespace glanth
