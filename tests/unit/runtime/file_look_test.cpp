#include "runtime/file_look.h"

#include <gtest/gtest.h>

#include <atomic>

namespace glanth {
namespace {

std::atomic<int> looks;

int count_look(const std::string& /*path*/) {
  return ++looks;
}

using CountedLooks = FileLooks<count_look>;

// As a load holds the looks that it began, and waits for each in turn once they have all ended.
TEST(FileLooks, AHeldLookServesEveryWaitForItsFileAndAReleasedOneIsLookedAtAgain) {
  auto held = CountedLooks::start("/a");
  EXPECT_EQ(CountedLooks::wait(held).value(), 1);
  EXPECT_EQ(CountedLooks::look("/a").value(), 1);
  EXPECT_EQ(CountedLooks::start("/a"), held);
  EXPECT_EQ(CountedLooks::look("/b").value(), 2);
  EXPECT_EQ(CountedLooks::look("/b").value(), 3);

  held.reset();
  EXPECT_EQ(CountedLooks::look("/a").value(), 4);
}

}  // namespace
}  // namespace glanth
