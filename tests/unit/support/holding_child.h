// A child process that takes something that belongs to a process, such as a lock or an LMDB reader slot, and
// keeps it until it is let go, so that the test's own process meets it as it would another's.
#pragma once

#include <sys/types.h>

#include <functional>

#include "base/fd.h"

namespace glanth {

class HoldingChild {
 public:
  // Runs `hold` in the child, which calls the function that it is given once it holds what it takes: that
  // function returns when the child is let go, and whether it was. The child ends with status 0 when `hold`
  // returns true. Returns once the child holds, or has ended.
  using Hold = std::function<bool(const std::function<bool()>& until_let_go)>;
  explicit HoldingChild(const Hold& hold);
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() { let_go(); }

  // Lets the child go on, and waits for it to end well. Once only.
  void let_go();

 private:
  Fd to_child_;
  pid_t child_ = -1;
};

}  // namespace glanth
