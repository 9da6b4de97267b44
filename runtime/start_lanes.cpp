#include "runtime/start_lanes.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/thread_start.h"
#include "runtime/wakeup.h"

namespace glanth {
namespace {

// A lane's thread waits this long for another start before it leaves.
constexpr std::chrono::seconds kIdleLife{10};

// Enough for one program's starts to keep up with what several processors can spawn, and all that a program
// on a hung file system can hold, since those that hang first have done so well within `kSlowStart`.
constexpr size_t kMostLaneThreads = 8;

// A start that has waited this long waits behind more than the system makes: far beyond one start, and
// far below a check's time-out.
constexpr Duration kLateStart = 20ms;

std::atomic<SlowStartNotice> slow_start_notice = nullptr;

struct Lane;

// The starts that run in all lanes, by when each began, oldest first. Those past `kSlowStart` may hang for
// good, so that only the others count against `kMostRunningStarts`. More at once would not start more: each
// `posix_spawn` maps and unmaps a stack, under the one lock of the process's memory map, and the threads that
// wait for it only hold up each other. So that a program whose starts take long, as on a slow file system,
// cannot hold every place, it leaves one to the other programs that have started one within `kSlowStart`, and
// a program that runs none goes first.
class RunningStarts {
 public:
  struct Running {
    Instant since;
    const Lane* lane;
  };
  using Place = std::list<Running>::iterator;

  // Waits until another start of `lane` may run, and counts it.
  Place begin(const Lane* lane) {
    std::unique_lock lock(mutex_);
    LaneUse& use = uses_[lane];
    ++use.waiting;
    while (true) {
      const Instant now = monotonic_now();
      const auto full = full_until(lane, now);
      if (!full) {
        --use.waiting;
        use.last_begun = now;
        const Place place = running_.insert(running_.end(), Running{.since = now, .lane = lane});
        // Another lane's waiter may have given way to this one, with room for both.
        wake_next(now);
        return place;
      }
      use.woken.wait_until(lock, *full);
    }
  }

  void end(Place place) {
    const std::scoped_lock lock(mutex_);
    running_.erase(place);
    wake_next(monotonic_now());
  }

  bool is_full(const Lane* lane, Instant now) {
    const std::scoped_lock lock(mutex_);
    return full_until(lane, now).has_value();
  }

 private:
  struct LaneUse {
    std::condition_variable woken;
    size_t waiting = 0;
    std::optional<Instant> last_begun;
  };

  // Under the lock: wakes one waiter of the first lane after the last one woken that may start now, so that
  // one place is not fought over by every waiting thread, and the lanes take their turns.
  void wake_next(Instant now) {
    auto entry = uses_.upper_bound(last_woken_);
    for (size_t looked = 0; looked < uses_.size(); ++looked, ++entry) {
      if (entry == uses_.end()) entry = uses_.begin();
      auto& [lane, use] = *entry;
      if (use.waiting > 0 && !full_until(lane, now)) {
        last_woken_ = lane;
        return use.woken.notify_one();
      }
    }
  }

  // Under the lock: until when another start of `lane` waits, if it must.
  std::optional<Instant> full_until(const Lane* lane, Instant now) const {
    size_t recent = 0;
    size_t own = 0;
    for (auto running = running_.rbegin(); running != running_.rend() && now - running->since < kSlowStart;
         ++running) {
      ++recent;
      own += running->lane == lane ? 1 : 0;
      if (recent >= kMostRunningStarts) return running->since + kSlowStart;
    }
    if (own == 0) return std::nullopt;
    // Those of a lane that runs none go first, and one place stays with programs that have started lately,
    // unless their starts hang.
    const bool others_wait = std::ranges::any_of(uses_, [this, lane, now, own](const auto& entry) {
      const auto& [other, use] = entry;
      if (other == lane) return false;
      if (use.waiting > 0 && runs_none(other, now)) return true;
      return own + 1 >= kMostRunningStarts && use.last_begun && now - *use.last_begun < kSlowStart &&
             !hangs(other, now);
    });
    if (!others_wait) return std::nullopt;
    return now + kSlowStart;
  }

  bool hangs(const Lane* lane, Instant now) const {
    return std::ranges::any_of(running_, [lane, now](const Running& running) {
      return running.lane == lane && now - running.since >= kSlowStart;
    });
  }

  bool runs_none(const Lane* lane, Instant now) const {
    return std::ranges::none_of(running_, [lane, now](const Running& running) {
      return running.lane == lane && now - running.since < kSlowStart;
    });
  }

  std::mutex mutex_;
  std::list<Running> running_;
  std::map<const Lane*, LaneUse> uses_;  // Lanes are kept for good.
  const Lane* last_woken_ = nullptr;
};

RunningStarts& running_starts() {
  static auto& starts = *new RunningStarts();
  return starts;
}

struct Entry {
  explicit Entry(std::move_only_function<void()> function) : start(std::move(function)) {}

  std::move_only_function<void()> start;
  Instant queued_at = monotonic_now();
  std::atomic<bool> withdrawn = false;  // Its waiter has gone.
  Wakeup done;
};

struct Starter {
  std::condition_variable woken;
  std::shared_ptr<Entry> entry;  // Handed over while the starter is idle.
  std::optional<Instant> running_since;
  RunningStarts::Place running_place;
  bool reported = false;
};

struct Lane {
  std::mutex mutex;
  std::deque<std::shared_ptr<Entry>> waiting;
  std::list<Starter> starters;
  std::vector<Starter*> idle;  // The one that became idle last at the back, so that the others leave.
  std::optional<Instant> last_return;
  size_t running = 0;
};

// Under the lane's lock: whether another thread may serve the lane. A program that has not returned a start
// lately, or one of whose starts has run past `kSlowStart`, may be on a hung file system, where another
// thread would only be held too.
bool may_grow(const Lane& lane, Instant now) {
  if (lane.starters.empty()) return true;
  if (lane.starters.size() >= kMostLaneThreads) return false;
  if (!lane.last_return || now - *lane.last_return >= kSlowStart) return false;
  return std::ranges::none_of(lane.starters, [now](const Starter& starter) {
    return starter.running_since && now - *starter.running_since >= kSlowStart;
  });
}

// Under the lane's lock: gives the starter the first waiting start, or the last once starts are asked for
// faster than the system makes them. Each check waits for its start within its time-out, so that in a queue
// that only grows every start would come too late to be heard; the last has the most time left.
void take_start(Lane& lane, Starter& starter, Instant now) {
  if (now - lane.waiting.front()->queued_at < kLateStart) {
    starter.entry = std::move(lane.waiting.front());
    lane.waiting.pop_front();
  } else {
    starter.entry = std::move(lane.waiting.back());
    lane.waiting.pop_back();
  }
  starter.reported = false;
  ++lane.running;
}

// Under the lane's lock: gives the starter its next start, or makes it idle.
void take_next_or_idle(Lane& lane, Starter& starter) {
  if (lane.waiting.empty()) return lane.idle.push_back(&starter);
  take_start(lane, starter, monotonic_now());
}

// Under the lane's lock: whether the starter has a start, or is given one within `kIdleLife`.
bool has_next(Lane& lane, Starter& starter, std::unique_lock<std::mutex>& lock) {
  const bool given = starter.woken.wait_for(lock, kIdleLife, [&starter] { return starter.entry != nullptr; });
  if (!given) std::erase(lane.idle, &starter);
  return given;
}

void serve(const std::shared_ptr<Lane>& lane, std::list<Starter>::iterator starter) {
  ::pthread_setname_np(::pthread_self(), "glanth-start");
  std::unique_lock lock(lane->mutex);
  do {
    const std::shared_ptr<Entry> entry = std::move(starter->entry);
    lock.unlock();
    const RunningStarts::Place place = running_starts().begin(lane.get());
    lock.lock();
    starter->running_since = monotonic_now();
    starter->running_place = place;
    lock.unlock();
    // One whose check has given up waiting would start a child that nobody hears.
    if (!entry->withdrawn) {
      // One that hangs on a dead file system is abandoned at exit, as a blocking job is.
      const RunningJob running;
      entry->start();
    }
    entry->start = nullptr;
    // Before the waiter hears of it, so that a start that it asks for next finds the program returning and
    // this thread free.
    lock.lock();
    starter->running_since.reset();
    lane->last_return = monotonic_now();
    --lane->running;
    running_starts().end(starter->running_place);
    take_next_or_idle(*lane, *starter);
    lock.unlock();
    entry->done.notify();
    lock.lock();
  } while (has_next(*lane, *starter, lock));
  lane->starters.erase(starter);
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
std::optional<Duration> take_slow_start(Lane& lane, Instant now) {
  for (Starter& starter : lane.starters) {
    if (!starter.running_since || starter.reported || now - *starter.running_since < kSlowStart) continue;
    starter.reported = true;
    return now - *starter.running_since;
  }
  return std::nullopt;
}

// Under the lane's lock: hands the first waiting start to an idle thread or to a new one, if the lane may
// run another now. Fails only when the lane has no thread at all and cannot have one.
IoResult<> dispatch(const std::shared_ptr<Lane>& lane, Instant now) {
  if (lane->running > 0 && running_starts().is_full(lane.get(), now)) return {};
  if (!lane->idle.empty()) {
    Starter& starter = *lane->idle.back();
    lane->idle.pop_back();
    take_start(*lane, starter, now);
    starter.woken.notify_one();
    return {};
  }
  if (!may_grow(*lane, now)) return {};
  const auto starter = lane->starters.emplace(lane->starters.end());
  auto thread = start_thread("a start lane", [lane, starter] { serve(lane, starter); });
  if (!thread) {
    // The start waits for a thread of the lane, and the next start asks the system again.
    lane->starters.erase(starter);
    if (lane->starters.empty()) return std::unexpected(thread.error());
    return {};
  }
  thread->detach();
  take_start(*lane, *starter, now);
  return {};
}

IoResult<> enqueue(const std::shared_ptr<Lane>& lane, std::shared_ptr<Entry> entry,
                   std::string_view program) {
  std::unique_lock lock(lane->mutex);
  const Instant now = monotonic_now();
  lane->waiting.push_back(entry);
  if (auto dispatched = dispatch(lane, now); !dispatched) {
    lane->waiting.pop_back();
    return dispatched;
  }
  const auto slow = take_slow_start(*lane, now);
  lock.unlock();
  if (const SlowStartNotice notice = slow_start_notice; slow && notice) notice(program, *slow);
  return {};
}

// Takes a start that has not begun out of its lane, however its wait ends.
class Withdrawal {
 public:
  Withdrawal(std::shared_ptr<Lane> lane, Entry* entry) : lane_(std::move(lane)), entry_(entry) {}
  Withdrawal(const Withdrawal&) = delete;
  Withdrawal& operator=(const Withdrawal&) = delete;
  ~Withdrawal() {
    entry_->withdrawn = true;
    const std::scoped_lock lock(lane_->mutex);
    std::erase_if(lane_->waiting, [this](const auto& waiting) { return waiting.get() == entry_; });
  }

 private:
  std::shared_ptr<Lane> lane_;
  Entry* entry_;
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
