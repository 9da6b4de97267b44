// How long a plugin that has failed waits for its next start.
#pragma once

#include "base/clock.h"

namespace glanth {

class RestartDelay {
 public:
  // After a process that ran this long has failed; one that did not start ran for no time.
  std::chrono::seconds after_failure(Duration ran);

 private:
  std::chrono::seconds last_{};
};

}  // namespace glanth
