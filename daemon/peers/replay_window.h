// Remembers which messages of one member were accepted, so that none counts twice (as in RFC 4303, 3.4.3).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "daemon/peers/message.h"

namespace glanth {

class ReplayWindow {
 public:
  // A message of another run is new only if it was sent later than all that were accepted.
  bool is_replay(MessageNumber number, uint64_t ts) const;

  // For a message that is no replay.
  void accept(MessageNumber number, uint64_t ts);

 private:
  static constexpr size_t kWidth = 64;

  std::optional<MessageNumber> highest_;
  uint64_t last_ts_ = 0;
  std::bitset<kWidth> seen_;  // Bit i stands for the message i before the highest.
};

}  // namespace glanth
