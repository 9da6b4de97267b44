// Keeps the rotation record's file up to date. A failure costs only the previous secret at the next start, so
// it is logged and nothing else. It belongs to the peer task's loop.
#pragma once

#include <string>

#include "daemon/log/warning_limiter.h"
#include "daemon/peers/rotation_record.h"
#include "runtime/job.h"

namespace glanth {

class RecordKeeper {
 public:
  explicit RecordKeeper(std::string path) : path_(std::move(path)) {}

  // For start-up. Blocks.
  void save_now(const RotationRecord& record);

  // One write at a time, and in the end that of the latest record.
  void save_in_background(RotationRecord record);

 private:
  Task<> write_unsaved();
  void report(const IoResult<>& written);

  std::string path_;
  std::optional<RotationRecord> unsaved_;
  WarningLimiter warning_;
  Job writing_;
};

}  // namespace glanth
