/*
 * Cuts byte streams into pieces of several sizes and expects the same lines from each, so no
 * result may depend on where a read ends. Lines are drained after each piece, and the end of the
 * stream gives up what is left. The line budget gets its times as arguments, so nothing here
 * waits.
 */
#include "daemon/plugin/lines.h"

#include <gtest/gtest.h>

#include "daemon/plugin/line_budget.h"
#include "tests/unit/support/captured_log.h"

namespace glanth {
namespace {

using Lines = std::vector<std::string>;

// A line that is too long is given with a "!" after it.
Lines split_lines(std::string_view bytes, size_t piece_size) {
  LineSplitter splitter;
  Lines lines;
  for (size_t at = 0; at < bytes.size(); at += piece_size) {
    splitter.feed(bytes.substr(at, piece_size));
    while (const auto line = splitter.next()) lines.push_back(line->text + (line->too_long ? "!" : ""));
  }
  if (const auto last = splitter.finish()) lines.push_back(last->text);
  return lines;
}

TEST(LineSplitter, RemovesLineEndsAndRepairsText) {
  for (const size_t size : {1, 3, 100}) {
    EXPECT_EQ(split_lines("a\r\n\nb\r\r\né\xFF\nlast\r", size), (Lines{"a", "", "b\r", "é\uFFFD", "last"}));
  }
}

TEST(PluginLine, QuotesTheBeginningWithEveryCharacterThatCannotBePrintedEscaped) {
  LineSplitter splitter;
  splitter.feed("{\"\u0378\uFFFF\U0001D173\u2028\t\"}" + std::string(300, 'x') + "\n");
  const std::string escaped = R"("{\"\u{378}\u{ffff}\u{1d173}\u{2028}\t\"})";
  // The nine characters before the padding and 191 of the x make 200, so the limit counts
  // characters before they are escaped.
  EXPECT_EQ(splitter.next()->quoted(), escaped + std::string(191, 'x') + '"');
}

TEST(LineSplitter, CutsALongLineAndGoesOnAfterIt) {
  const std::string longest(kMaxPluginLineSize, 'x');
  // The \r counts toward the limit, so the second line is one byte too long. The last line has no
  // end, yet next gives it, cut, before finish is called.
  const std::string bytes = fmt::format("{0}\n{0}\r\n{0}{0}{0}\nnext\n{0}{0}", longest);
  for (const size_t size : {1000, 8192, 1'000'000}) {
    EXPECT_TRUE(split_lines(bytes, size) ==
                (Lines{longest, longest + "!", longest + "!", "next", longest + "!"}))
        << size;
  }
}

TEST(LineBudget, AdmitsABurstAndThenTenLinesASecond) {
  CapturedLog log;
  LineBudget budget("p", "stderr");
  const auto admitted_of_150 = [&](Duration at) {
    int admitted = 0;
    for (int i = 0; i < 150; ++i) admitted += budget.admit(Instant(at));
    return admitted;
  };
  EXPECT_EQ(admitted_of_150(10s), 100);
  EXPECT_EQ(log.take(), Lines());
  // At 10 a second, 250 ms earn 2.5 lines. The half is kept: 60 ms later it has grown to 1.1,
  // which admits one more.
  EXPECT_EQ(admitted_of_150(10s + 250ms), 2);
  EXPECT_EQ(log.take(),
            Lines{"WARN glanth_daemon::plugin::host: plugin p: suppressed 50 stderr lines (more than "
                  "100 at once or 10 a second) plugin=p"});
  EXPECT_EQ(admitted_of_150(10s + 310ms), 1);
  EXPECT_EQ(admitted_of_150(1h), 100);
}

}  // namespace
}  // namespace glanth
