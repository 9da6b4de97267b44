#include "runtime/shared_call.h"

#include <gmock/gmock.h>

#include <future>
#include <optional>

namespace glanth {
namespace {

// A call that hangs until the test lets it go, as a read on a file system that does not answer.
struct HeldCall {
  int operator()() const {
    released.wait();
    return 7;
  }

  std::shared_future<void> released;
};

TEST(SharedCalls, OneWhoComesForACallThatHasHungPastItsSpanIsToldSoAtOnce) {
  BlockingPool pool(2);
  SharedCalls<std::string, int> calls;
  std::promise<void> release;
  const HeldCall held{release.get_future().share()};
  // With no deadline of its own, only the span can end these waits while the call hangs.
  EXPECT_EQ(calls.run_until(pool, "hung", held, Instant::max(), 1ms), std::nullopt);
  EXPECT_EQ(calls.run_until(pool, "hung", held, Instant::max(), 1ms), std::nullopt);
  EXPECT_EQ(calls.run_until(pool, "other", [] { return 8; }, Instant::max(), 1h), 8);
  EXPECT_TRUE(calls.has_run_for("hung", 1ms));
  EXPECT_FALSE(calls.has_run_for("hung", 1h));
  EXPECT_FALSE(calls.has_run_for("other", 0ms));
  release.set_value();
  EXPECT_EQ(calls.run_until(pool, "hung", held, Instant::max(), 1h), 7);
  EXPECT_FALSE(calls.has_run_for("hung", 0ms));
}

}  // namespace
}  // namespace glanth
