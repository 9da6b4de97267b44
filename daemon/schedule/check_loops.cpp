#include "daemon/schedule/check_loops.h"

#include <algorithm>
#include <thread>

namespace glanth {
namespace {

// Each makes some ten thousand checks a second. More would only share the same checks among more wake-ups.
constexpr unsigned kMaxLoops = 4;

}  // namespace

CheckLoop::CheckLoop(WriterChannel writer) : outbox_(std::move(writer)), thread_("glanth-checks") {
  thread_.spawn(outbox_.run());
}

CheckLoop::~CheckLoop() {
  handle().post([this] { outbox_.flush(); });
}

CheckLoops::CheckLoops(const WriterChannel& writer) {
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxLoops);
  while (loops_.size() < count) loops_.emplace_back(writer);
}

CheckLoop& CheckLoops::loop_for(const SocketAddress& target) {
  return loops_[std::hash<SocketAddress>()(target) % loops_.size()];
}

}  // namespace glanth
