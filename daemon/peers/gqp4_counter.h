// The counter that numbers this run's GQP4 frames. Its values are nonces under one key, so none may come
// twice: once the last has been used, there are no more.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace glanth {

class Gqp4Counter {
 public:
  // After `last` has been used; the first frame of a run gets 1.
  explicit Gqp4Counter(uint64_t last = 0) : last_(last) {}

  std::optional<uint64_t> next() {
    if (last_ == std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return ++last_;
  }

 private:
  uint64_t last_;
};

}  // namespace glanth
