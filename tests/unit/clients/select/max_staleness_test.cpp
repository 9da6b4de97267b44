/*
 * Checks that a limit such as "7s" becomes milliseconds and that an absent one gives 3000, while
 * an empty text is refused.
 */
#include "clients/select/max_staleness.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(MaxStaleness, IsAPositiveWholeNumberWithAUnit) {
  EXPECT_EQ(parse_max_staleness(std::nullopt).value(), 3000U);
  EXPECT_EQ(parse_max_staleness("7s").value(), 7000U);
  EXPECT_EQ(parse_max_staleness("1500ms").value(), 1500U);
  EXPECT_EQ(parse_max_staleness("18446744073709551615ms").value(), UINT64_MAX);

  // 18446744073709552 fits in 64 bits, but a thousand times that does not, so the conversion to
  // milliseconds must be checked too.
  for (const std::string_view invalid : {"", "3", "0s", "0ms", "1.5s", "3 s", "3S", "-3s", "+3s", "ms", "s",
                                         "5m", "10mss", "18446744073709552s", "18446744073709551616ms"}) {
    EXPECT_FALSE(parse_max_staleness(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace glanth
