/*
 * Checks which events a filter string lets through by level and target, and how one event becomes
 * a line of text or JSON.
 */
#include <gmock/gmock.h>

#include "base/clock.h"
#include "daemon/log/event.h"

namespace glanth {
namespace {

using enum LogLevel;

TEST(LogFilter, TheLongestTargetPrefixDecides) {
  // Order does not count: app::dns::tcp beats app::dns though it comes first, and app::peers
  // matches neither, so the bare WARN decides.
  const LogFilter filter = LogFilter::parse("app::dns::tcp=off, WARN,app::dns=debug").value();
  EXPECT_TRUE(filter.passes(Debug, "app::dns::udp"));
  EXPECT_FALSE(filter.passes(Error, "app::dns::tcp"));
  EXPECT_FALSE(filter.passes(Info, "app::peers"));
  EXPECT_TRUE(filter.passes(Warn, "app::peers"));
}

TEST(LogFilter, NoDirectivePassesErrorsOnlyAndABadOneSpoilsAll) {
  EXPECT_TRUE(LogFilter::parse("")->passes(Error, "app"));
  EXPECT_FALSE(LogFilter::parse("")->passes(Warn, "app"));
  EXPECT_FALSE(LogFilter::parse("info,app=loud"));
}

TEST(LogEvent, IsOneLineInEitherForm) {
  const std::vector<LogField> fields{{"service", "web"}, {"reason", "no \"ok\"\n"}, {"count", 3}};
  // The newlines in the message and in a field must come out escaped, or one event would take
  // several lines. In text, only the value that needs quotes gets them.
  const LogEvent event{std::chrono::system_clock::time_point(86'400s + 5us), Warn, "app", "it\nfell", fields};
  EXPECT_EQ(format_event(event, LineStyle::Text),
            R"(1970-01-02T00:00:00.000005Z  WARN app: it\nfell service=web reason="no \"ok\"\n" count=3)"
            "\n");
  EXPECT_EQ(format_event(event, LineStyle::Json),
            R"({"timestamp":"1970-01-02T00:00:00.000005Z","level":"WARN","message":"it\nfell",)"
            R"("service":"web","reason":"no \"ok\"\n","count":3,"target":"app"})"
            "\n");
}

}  // namespace
}  // namespace glanth
