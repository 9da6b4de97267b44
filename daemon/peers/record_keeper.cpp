/*
 * Writes the newest rotation record to disk, either directly or through one background job that
 * works off a single pending slot.
 */
#include "daemon/peers/record_keeper.h"

#include "daemon/log/log.h"
#include "runtime/blocking_pool.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::peers::record");

}  // namespace

void RecordKeeper::save_now(const RotationRecord& record) {
  report(write_rotation_record(path_, record));
}

void RecordKeeper::save_in_background(RotationRecord record) {
  unsaved_ = std::move(record);
  if (!writing_.is_running()) writing_ = Job(write_unsaved());
}

Task<> RecordKeeper::write_unsaved() {
  // Records that arrive during a write overwrite each other in unsaved_: if B and C come while A
  // is written, only C follows.
  while (const auto record = std::exchange(unsaved_, std::nullopt)) {
    report(co_await run_blocking([path = path_, record] { return write_rotation_record(path, *record); }));
  }
}

void RecordKeeper::report(const IoResult<>& written) {
  if (written || !warning_.admit(monotonic_now())) return;
  kLog.warn("cannot write {}: {}; previous_secret_file is ignored at the next start", path_, written.error());
}

}  // namespace glanth
