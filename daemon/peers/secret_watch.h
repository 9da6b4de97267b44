// Tells when the secret file may have changed, so that a new secret takes effect at once. Where the system
// cannot watch the file it says so, and the reader falls back on reading often. It belongs to one loop.
#pragma once

#include <memory>
#include <string>

#include "runtime/job.h"
#include "runtime/platform/file_watch.h"
#include "runtime/wakeup.h"

namespace glanth {

class SecretWatch {
 public:
  explicit SecretWatch(std::string path);
  SecretWatch(const SecretWatch&) = delete;
  SecretWatch& operator=(const SecretWatch&) = delete;

  bool is_working() const { return working_; }

  // Ends after a burst of changes, and when the watch begins or fails, since a change may then be missed.
  Task<> changed() const { return changed_.wait(); }

 private:
  Task<> run();
  Task<> warn_of_slow_start() const;
  Task<Result<>> follow(std::shared_ptr<FileWatch> watch);

  std::string path_;
  bool working_ = false;
  Wakeup changed_;
  Job job_;
};

}  // namespace glanth
