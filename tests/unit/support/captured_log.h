// Collects the log events of every level for as long as it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace glanth {

class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();

  // The events since the last call, as text lines without the time: "WARN target: message key=value".
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace glanth
