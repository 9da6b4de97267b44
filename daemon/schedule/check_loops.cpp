#include "daemon/schedule/check_loops.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace glanth {
namespace {

// Each wakes on its own and keeps its own sockets warm, so a check costs a fifth more on four loops than on
// one. But one loop falls behind at some twenty thousand checks a second on a busy machine.
constexpr double kChecksPerLoop = 10'000;
constexpr size_t kMaxLoops = 4;

// Often beside the heartbeat, which waits for every loop's pulse.
constexpr Duration kPulsePeriod = 100ms;

}  // namespace

CheckLoop::CheckLoop(WriterChannel writer, std::shared_ptr<Pulse> pulse)
    : outbox_(std::move(writer)), thread_("glanth-checks") {
  thread_.spawn(outbox_.run());
  thread_.spawn(beat(std::move(pulse), kPulsePeriod));
}

CheckLoop::~CheckLoop() {
  handle().post([this] { outbox_.flush(); });
}

void CheckLoops::start_for(double checks_per_second) {
  if (!loops_.empty()) return;
  const size_t most = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLoops);
  const double wanted =
      std::ceil(std::clamp(checks_per_second / kChecksPerLoop, 1.0, static_cast<double>(most)));
  const auto count = static_cast<size_t>(wanted);
  while (loops_.size() < count) {
    auto pulse = std::make_shared<Pulse>();
    pulses_->add(pulse);
    loops_.emplace_back(writer_, std::move(pulse));
  }
}

CheckLoop& CheckLoops::loop_for(const SocketAddress& target) {
  start_for(0);
  return loops_[std::hash<SocketAddress>()(target) % loops_.size()];
}

}  // namespace glanth
