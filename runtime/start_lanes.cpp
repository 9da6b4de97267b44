#include "runtime/start_lanes.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "runtime/blocking_pool.h"
#include "runtime/wakeup.h"

namespace glanth {
namespace {

// A lane's thread waits this long for another start before it leaves.
constexpr std::chrono::seconds kIdleLife{10};

std::atomic<SlowStartNotice> slow_start_notice = nullptr;

struct Entry {
  explicit Entry(std::move_only_function<void()> function) : start(std::move(function)) {}

  std::move_only_function<void()> start;
  Wakeup done;
};

struct Lane {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Entry>> waiting;
  bool served = false;  // A thread serves the lane.
  std::optional<Instant> running_since;
  bool reported = false;
};

void serve(const std::shared_ptr<Lane>& lane) {
  std::unique_lock lock(lane->mutex);
  while (lane->changed.wait_for(lock, kIdleLife, [&lane] { return !lane->waiting.empty(); })) {
    const std::shared_ptr<Entry> entry = std::move(lane->waiting.front());
    lane->waiting.pop_front();
    lane->running_since = monotonic_now();
    lane->reported = false;
    lock.unlock();
    {
      // One that hangs on a dead file system is abandoned at exit, as a blocking job is.
      const RunningJob running;
      entry->start();
    }
    entry->start = nullptr;
    entry->done.notify();
    lock.lock();
    lane->running_since.reset();
  }
  lane->served = false;
}

// Lanes are few, one for each program that has been started, and kept for good.
std::shared_ptr<Lane> lane_of(const std::string& program) {
  static std::mutex mutex;
  static auto& lanes = *new std::map<std::string, std::shared_ptr<Lane>, std::less<>>();
  const std::scoped_lock lock(mutex);
  auto& lane = lanes[program];
  if (!lane) lane = std::make_shared<Lane>();
  return lane;
}

// Under the lane's lock: the running start that should be reported now, if any.
std::optional<Duration> take_slow_start(Lane& lane) {
  if (!lane.running_since || lane.reported) return std::nullopt;
  const Duration running = monotonic_now() - *lane.running_since;
  if (running < kSlowStart) return std::nullopt;
  lane.reported = true;
  return running;
}

IoResult<> enqueue(const std::shared_ptr<Lane>& lane, std::shared_ptr<Entry> entry,
                   std::string_view program) {
  std::unique_lock lock(lane->mutex);
  if (!lane->served) {
    try {
      std::thread([lane] {
        ::pthread_setname_np(::pthread_self(), "glanth-start");
        serve(lane);
      }).detach();
    } catch (const std::system_error& error) {
      return std::unexpected(IoError::os(error.code().value()));
    }
    lane->served = true;
  }
  lane->waiting.push_back(std::move(entry));
  lane->changed.notify_one();
  const auto slow = take_slow_start(*lane);
  lock.unlock();
  if (const SlowStartNotice notice = slow_start_notice; slow && notice) notice(program, *slow);
  return {};
}

// Takes a start that has not begun out of its lane, however its wait ends.
class Withdrawal {
 public:
  Withdrawal(std::shared_ptr<Lane> lane, const Entry* entry) : lane_(std::move(lane)), entry_(entry) {}
  Withdrawal(const Withdrawal&) = delete;
  Withdrawal& operator=(const Withdrawal&) = delete;
  ~Withdrawal() {
    const std::scoped_lock lock(lane_->mutex);
    std::erase_if(lane_->waiting, [this](const auto& waiting) { return waiting.get() == entry_; });
  }

 private:
  std::shared_ptr<Lane> lane_;
  const Entry* entry_;
};

}  // namespace

void set_slow_start_notice(SlowStartNotice notice) {
  slow_start_notice = notice;
}

Task<IoResult<>> run_in_lane(std::string program, std::move_only_function<void()> start) {
  const std::shared_ptr<Lane> lane = lane_of(program);
  const auto entry = std::make_shared<Entry>(std::move(start));
  CO_TRY(enqueue(lane, entry, program));
  const Withdrawal withdrawal(lane, entry.get());
  co_await entry->done.wait();
  co_return {};
}

}  // namespace glanth
