/*
 * Feeds tables of accepted and refused texts to the parsers of durations, sizes, percentages and
 * file modes. They answer std::nullopt for text they refuse, but do not judge whether a value
 * suits a setting: a NaN percentage parses here and is turned down as a jitter by the validation.
 */
#include "daemon/config/quantities.h"

#include <gtest/gtest.h>

#include <cmath>

namespace glanth {
namespace {

TEST(Quantities, DurationsAreSumsOfTerms) {
  // A month is 30.44 days and a year 365.25. Fractions below a nanosecond are cut, so 0.999... s
  // is one nanosecond short of a second.
  const std::pair<const char*, Duration> cases[] = {
      {"0", 0s},
      {" 500ms\u00a0", 500ms},
      {"1.5h", 90min},
      {"1h30m", 90min},
      {"1 hour  30 mins", 90min},
      {"1M", 2'630'016s},
      {"1y1w1d", 31'557'600s + 8 * 24h},
      {"2µs 3us 4nanos", 5004ns},
      {"1.9ns", 1ns},
      {"0.9999999999999999999999999999999999999999999s", 1s - 1ns},
      {"0000000000000000000000000000000000000000000007s", 7s},
  };
  for (const auto& [text, duration] : cases) EXPECT_EQ(parse_duration(text), duration) << text;

  // 18446744073709551616 is 2^64, one more than the seconds may reach, and a sum of two terms is
  // held to the same limit. Of the bare numbers a single 0 passes, but neither 00 nor 5.
  for (const char* text : {"", " ", "00", "5", "-1s", "+1s", ".5s", "1.s", "2S", "2s!", "2s 5", "1 .5s", "s",
                           "2sµ", "1millisecond", "18446744073709551616s", "18446744073709551615s 1s",
                           "340282366920938463463374607431768211457ns", "99999999999999999999999999999y"}) {
    EXPECT_EQ(parse_duration(text), std::nullopt) << text;
  }
}

TEST(Quantities, HugeDurationStaysHugeAndKeepsItsFraction) {
  const Duration whole = parse_duration("18446744073709551615s").value();
  // A signed 64-bit count of nanoseconds ends near 292 years, so the test asks for no more than
  // 200 years and no stray fraction.
  EXPECT_GT(whole, 200 * 365 * 24h);
  EXPECT_EQ(whole % 1s, 0s);
  EXPECT_EQ(parse_duration("1000y 1ms").value() % 1s, 1ms);
}

TEST(Quantities, DurationTextUsesTheLargestUnit) {
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0ns"},         {999ns, "999ns"}, {1010ns, "1.01µs"}, {100ms, "100ms"},
      {10500us, "10.5ms"}, {1500ms, "1.5s"}, {24h, "86400s"},    {1s + 1ns, "1.000000001s"}};
  for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text);
}

TEST(Quantities, Sizes) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"64MiB", 64 << 20}, {" 64 MiB ", 64 << 20}, {"+1GiB", 1 << 30}, {"2KiB", 2048}, {"5B", 5}, {"7", 7}};
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_size(text), size) << text;
  // 17179869184GiB is 2^34 times 2^30, exactly 2^64 and thus one too many for uint64_t.
  for (const char* text :
       {"", "MiB", "64mib", "64M", "64MB", "1.5GiB", "0x10", "-1", "++1", "17179869184GiB"}) {
    EXPECT_EQ(parse_size(text), std::nullopt) << text;
  }
}

TEST(Quantities, Percentages) {
  const std::pair<const char*, double> cases[] = {
      {"10%", 10},  {" 10 %", 10}, {"+.5%", 0.5},           {"5.%", 5},
      {"1e1%", 10}, {"-1%", -1},   {"Infinity%", INFINITY}, {"1e-999%", 0}};
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_percentage(text), number) << text;
  // NaN equals nothing, itself included, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(parse_percentage("NaN%").value()));
  for (const char* text : {"", "%", "10", "10% ", "10%%", ".%", "1e%", "0x10%", "nan(1)%", "1_0%"}) {
    EXPECT_EQ(parse_percentage(text), std::nullopt) << text;
  }
}

TEST(Quantities, FileModes) {
  for (const char* text : {"0640", "640", "000640", "+640"}) EXPECT_EQ(parse_file_mode(text), 0640U) << text;
  // 1777 is valid octal but has a bit above 0777.
  for (const char* text : {"", "0o640", "0800", "1777", " 640"}) {
    EXPECT_EQ(parse_file_mode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace glanth
