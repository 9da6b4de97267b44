// Looks at the files that a configuration names while it is loaded: their status, owners and modes, and the
// contents of those that a validation reads. Any thread may look, and blocks for `kFileLookBound` at most.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "runtime/shared_call.h"

namespace glanth {

// Long enough for a distant file system that answers, and short enough that a load which meets several files
// that hang still ends well within its own bound.
inline constexpr Duration kFileLookBound = 2s;

// For validators of options, whose reads count from when the option is read.
inline ReadLimit file_look_limit() {
  return {from_now(kFileLookBound), kFileLookBound};
}

// The looks that a load began before it waits for any. While the load holds them, a wait for one of their
// files takes what that look found, even once it has ended, so that a load which waits for its files in turn
// costs about its slowest file rather than their sum.
using HeldLooks = std::vector<std::shared_ptr<const void>>;

// The calls of one kind of look that somebody holds, by path. Any thread may use it.
template <typename T>
class HeldCalls {
 public:
  using Call = std::shared_ptr<SharedCall<T>>;

  // The held call of the path, ended or not; or else the one that `begin` gives, which is held from now on
  // for as long as its caller holds it. `begin` runs unlocked, as it may wait for the pool.
  template <typename Begin>
  Call find_or_begin(const std::string& path, Begin begin) {
    if (Call call = find(path)) return call;
    Call begun = hold(begin());
    const std::scoped_lock lock(mutex_);
    auto& held = held_[path];
    if (Call call = held.lock()) return call;
    held = begun;
    forget_released();
    return begun;
  }

 private:
  Call find(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    const auto held = held_.find(path);
    return held != held_.end() ? held->second.lock() : nullptr;
  }

  // The call, owned through a holder of its own: a look is held while its holders live, not while the pool's
  // job or the calls in flight still keep the call, which would give an ended look to whoever comes next.
  static Call hold(Call call) {
    const auto holder = std::make_shared<Call>(std::move(call));
    return Call(holder, holder->get());
  }

  // Now and then, so that paths looked at long ago cost nothing, and the cost of a look stays constant.
  void forget_released() {
    if (held_.size() < 2 * kept_after_last_sweep_ + 16) return;
    std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
    kept_after_last_sweep_ = held_.size();
  }

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<SharedCall<T>>> held_;
  size_t kept_after_last_sweep_ = 0;
};

// A look of one kind, `Look`, at one path at a time, on the file threads: however many wait for it, a file
// that hangs keeps one thread, and one who comes after its look has hung for the bound learns so at once.
template <auto Look>
class FileLooks {
 public:
  using Found = std::invoke_result_t<decltype(Look), const std::string&>;
  using Pending = std::shared_ptr<SharedCall<Found>>;

  // Takes the look that somebody holds, or joins the one in flight, or starts one, so that the looks at
  // several files may hang at the same time.
  static Pending start(const std::string& path) {
    return held().find_or_begin(
        path, [&path] { return calls().start(file_pool(), path, [path] { return Look(path); }); });
  }

  static Result<Found, NotReadInTime> wait(const Pending& pending) {
    auto found = SharedCall<Found>::wait_until(pending, Instant::max(), kFileLookBound);
    if (!found) return std::unexpected(NotReadInTime{kFileLookBound});
    return *std::move(found);
  }

  static Result<Found, NotReadInTime> look(const std::string& path) { return wait(start(path)); }

  // Whether a look at the path has hung for the bound, without a look of one's own.
  static bool hangs(const std::string& path) { return calls().has_run_for(path, kFileLookBound); }

 private:
  // Never destroyed, as a look that hangs may outlast the program's end.
  static SharedCalls<std::string, Found>& calls() {
    static auto& calls = *new SharedCalls<std::string, Found>;
    return calls;
  }

  static HeldCalls<Found>& held() {
    static auto& held = *new HeldCalls<Found>;
    return held;
  }
};

}  // namespace glanth
