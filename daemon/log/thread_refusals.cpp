/*
 * Turns the runtime's reports about threads into log lines: a warning when the system refuses one,
 * an info line when it gives them again. Both handlers sit in one constant, whose address
 * `log_thread_refusals` gives to the runtime.
 */
#include "daemon/log/thread_refusals.h"

#include "daemon/log/log.h"
#include "runtime/thread_start.h"

namespace glanth {
namespace {

constexpr Logger kThreadLog("glanth_daemon::threads");

// What asked goes on without the thread, and is asked again for later.
constexpr ThreadRefusalNotice kThreadRefusalLog{
    .refused =
        [](std::string_view purpose, const IoError& error) {
          kThreadLog.warn(
              "the system refuses new threads, as at its limit of tasks (pids.max, TasksMax, "
              "RLIMIT_NPROC) or of memory: {} (for {}); going on with the threads there are, and "
              "asking again every {}s",
              error.to_string(), purpose,
              std::chrono::duration_cast<std::chrono::seconds>(kRefusedThreadWait).count());
        },
    .resumed =
        [](std::string_view purpose) {
          kThreadLog.info("the system gives new threads again (for {})", purpose);
        },
};

}  // namespace

void log_thread_refusals() {
  // The notice has static storage, so the pointer stays good while threads are being started.
  set_thread_refusal_notice(&kThreadRefusalLog);
}

}  // namespace glanth
