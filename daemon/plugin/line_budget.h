// A token bucket that keeps one output stream of a plugin from flooding the log.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace glanth {

class LineBudget {
 public:
  // `kind` names the lines in the warning about those that were held back.
  LineBudget(std::string plugin, std::string kind) : plugin_(std::move(plugin)), kind_(std::move(kind)) {}

  // Whether a line may be logged now. If so, those held back before it have been reported.
  bool admit(Instant now);

  void report_suppressed_lines();

 private:
  static constexpr unsigned kBurst = 100;
  static constexpr unsigned kPerSecond = 10;

  std::string plugin_;
  std::string kind_;
  double tokens_ = kBurst;
  Instant last_;
  uint64_t suppressed_ = 0;
};

}  // namespace glanth
