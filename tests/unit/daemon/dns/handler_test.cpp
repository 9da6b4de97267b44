// What a running daemon cannot be made to show at will. tests/system/test_dns.py has the rest.
#include "daemon/dns/handler.h"

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "tests/unit/support/captured_log.h"

namespace glanth {
namespace {

using namespace dns;

class DnsHandlerTest : public testing::Test {
 protected:
  // Builds a handler for every query, so the count against the rate limit has to live in the
  // shared context. The reply is copied because the handler ends with this call.
  std::optional<std::string> ask(std::string_view name, RecordType type = RecordType::A,
                                 Transport transport = Transport::Udp) {
    Encoder encoder;
    encoder.begin(Question{Name::parse(name).value(), type});
    encoder.add_opt({}, Rcode::NoError);
    DnsHandler handler(context, transport);
    const auto reply =
        handler.handle_dns_request(encoder.finish({}), SocketAddress::parse("192.0.2.1:9").value());
    return reply ? std::optional<std::string>(*reply) : std::nullopt;
  }

  static Header header(const std::optional<std::string>& reply) {
    return decode_header(reply.value()).value();
  }

  std::shared_ptr<StateTable> view = std::make_shared<StateTable>();
  DnsContext context{{.zone = "test", .rate_limit = 0}, 1, view};
};

TEST_F(DnsHandlerTest, FailsInsideTheZoneUntilTheViewIsReady) {
  EXPECT_EQ(header(ask("web.test")).rcode, Rcode::ServFail);
  EXPECT_FALSE(header(ask("test", RecordType::Soa)).authoritative);
  EXPECT_EQ(header(ask("web.other")).rcode, Rcode::Refused);
  // An empty list is enough to make the view ready: the same name now gets NxDomain for ServFail.
  // The name outside the zone was refused without waiting for that.
  view->replace_services({}, std::nullopt);
  EXPECT_EQ(header(ask("web.test")).rcode, Rcode::NxDomain);
}

TEST_F(DnsHandlerTest, LimitsUdpAloneWithBareTruncatedRepliesAndSilence) {
  context.configure({.zone = "test", .rate_limit = 1});
  // With a limit of 1, the first reply in a second is the usual one, the next is truncated and
  // then comes silence, which ends the loop with the truncated reply in last.
  std::optional<std::string> last;
  while (auto reply = ask("web.test")) last = std::move(reply);
  const Message limited = decode_message(last.value()).value();
  EXPECT_TRUE(limited.header.truncated);
  EXPECT_EQ(limited.header.rcode, Rcode::NoError);
  EXPECT_EQ(limited.question.value().name, Name::parse("web.test"));
  // Header and question alone: the OPT record of the query gets no answer here.
  EXPECT_EQ(last->size(), kHeaderSize + limited.questions.bytes.size());
  EXPECT_EQ(header(ask("web.test", RecordType::A, Transport::Tcp)).rcode, Rcode::ServFail);
}

TEST_F(DnsHandlerTest, CountsTheRepliesToGarbageAgainstTheLimitToo) {
  context.configure({.zone = "test", .rate_limit = 1});
  DnsHandler handler(context, Transport::Udp);
  // A full 12-byte header that announces one question, with none following. The length 6 is given
  // because the literal holds zero bytes, at which it would otherwise end.
  const std::string no_question = std::string("\xab\xcd\x01\x00\x00\x01", 6) + std::string(6, '\0');
  std::vector<std::optional<std::pair<Rcode, bool>>> replies;
  for (int i = 0; i < 4; ++i) {
    const auto reply = handler.handle_dns_request(no_question, SocketAddress::parse("192.0.2.1:9").value());
    if (!reply) {
      replies.emplace_back();
      continue;
    }
    EXPECT_EQ(reply->size(), kHeaderSize);
    EXPECT_EQ(header(std::string(*reply)).id, 0xabcd);
    replies.emplace_back(std::pair(header(std::string(*reply)).rcode, header(std::string(*reply)).truncated));
  }
  const auto truncated = std::pair(Rcode::NoError, true);
  EXPECT_EQ(replies,
            (decltype(replies){std::pair(Rcode::FormErr, false), truncated, std::nullopt, truncated}));
}

TEST_F(DnsHandlerTest, FailsAnSrvAnswerWhoseTargetWouldBeTooLong) {
  // The name itself fits: four labels of 61 bytes with their length, 5 for "test" and 1 for the
  // root make 250 of the 255 bytes DNS allows. Only the target name built under it goes over.
  const std::string label(60, 'a');
  const std::string name = join({label, label, label, label, "test"}, ".");
  view->replace_services({{.record = {.name = name, .backends = {{.ip = "192.0.2.7"}}}}}, std::nullopt);
  CapturedLog log;
  EXPECT_EQ(header(ask(name, RecordType::Srv)).rcode, Rcode::ServFail);
  EXPECT_EQ(log.take(), std::vector{"DEBUG glanth_daemon::dns: SRV target name for 192.0.2.7 under " + name +
                                    " is too long"});
}

}  // namespace
}  // namespace glanth
