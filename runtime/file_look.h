// Looks at the files that a configuration names while it is loaded: their status, owners and modes, and the
// contents of those that a validation reads. Any thread may look, and blocks for `kFileLookBound` at most.
#pragma once

#include <string>
#include <type_traits>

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

// A look of one kind, `Look`, at one path at a time, on the file threads: however many wait for it, a file
// that hangs keeps one thread, and one who comes after its look has hung for the bound learns so at once.
template <auto Look>
class FileLooks {
 public:
  using Found = std::invoke_result_t<decltype(Look), const std::string&>;
  using Pending = std::shared_ptr<SharedCall<Found>>;

  // Joins the look in flight, or starts one, so that the looks at several files may hang at the same time.
  static Pending start(const std::string& path) {
    return calls().start(file_pool(), path, [path] { return Look(path); });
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
};

}  // namespace glanth
