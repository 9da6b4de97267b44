#include "daemon/peers/slot.h"

namespace glanth {

void PeerSlot::put(PeerDownNotice notice) {
  {
    const std::scoped_lock lock(mutex_);
    notice_ = std::move(notice);
  }
  filled_.notify();
}

std::optional<PeerDownNotice> PeerSlot::try_take() {
  const std::scoped_lock lock(mutex_);
  return std::exchange(notice_, std::nullopt);
}

Task<PeerDownNotice> PeerSlot::take() {
  while (true) {
    if (auto notice = try_take()) co_return *std::move(notice);
    co_await filled_.wait();
  }
}

}  // namespace glanth
