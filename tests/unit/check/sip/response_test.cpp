/*
 * Gives hand-written SIP replies to the parser and the framer, and compares the fields, fault
 * texts and lengths that come back. One datagram packs many header spellings together, a table
 * pairs broken heads with the fault they must report, and a last message grows by one byte at a
 * time through the same framer, as it would on a stream.
 */
#include "check/sip/response.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(SipResponse, ReadsFoldedCompactAndRepeatedHeaders) {
  const auto response =
      sip_parse_response(sip_datagram_head("SIP/2.0 404  Not Found \r\n"
                                           "V : SIP/2.0/UDP branch=no;rport;\r\n"
                                           "\t BRANCH = first ;branch=second, SIP/2.0/UDP b;branch=third\r\n"
                                           "Via: SIP/2.0/UDP c;branch=fourth\r\n"
                                           "Call-ID: early\r\n"
                                           "I: late\r\n"
                                           ": nameless\r\n"
                                           "cseq: 1\r\n"
                                           " OPTIONS more\r\n"
                                           "L: +5\n"
                                           "\n"
                                           "body\xFF\r\n\r\n"));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  // The "branch=no" stands before the first semicolon, so it is not a parameter. The fold joins
  // the next line on, and there the first branch parameter wins over the later ones. For Call-ID
  // it is the other way round: the later header replaces the earlier.
  EXPECT_EQ(response->branch, "first");
  EXPECT_EQ(response->call_id, "late");
  EXPECT_EQ(response->cseq_number, "1");
  EXPECT_EQ(response->cseq_method, "OPTIONS");
  EXPECT_EQ(response->content_length, 5U);

  // Only the first Via value counts: "a" has no branch, and that of "b" is not taken instead.
  EXPECT_EQ(sip_parse_response("SIP/2.0 200\nv: a, b;branch=other\ni:\nCSeq:").value().branch, std::nullopt);
}

TEST(SipResponse, NamesTheFirstFault) {
  // Rows with several faults fix the order of the checks: a bad Content-Length is named before the
  // missing Via, then come Call-ID and CSeq. An empty header counts as present. A quoted status
  // line is cut to 64 characters, here one "?" for the control character and 63 of the 70 "x".
  const std::pair<std::string, std::string> heads[] = {
      {"SIP/2.0 200 \xFF", "response is not UTF-8"},
      {"\r\n\r\n", "empty response"},
      {"nonsense\r\n folded", "malformed response headers"},
      {"SIP/2.0 200\r\nno colon", "malformed response headers"},
      {"SIP/2.0 099", "not a SIP/2.0 status line: SIP/2.0 099"},
      {"SIP/2.0 700", "not a SIP/2.0 status line: SIP/2.0 700"},
      {"SIP/2.0 0200", "not a SIP/2.0 status line: SIP/2.0 0200"},
      {"SIP/2.0  200", "not a SIP/2.0 status line: SIP/2.0  200"},
      {"\u0085" + std::string(70, 'x'), "not a SIP/2.0 status line: ?" + std::string(63, 'x')},
      {"SIP/2.0 200\r\nl: -1\r\nl: 1", "malformed Content-Length"},
      {"SIP/2.0 200\r\nl: +", "malformed Content-Length"},
      {"SIP/2.0 200\r\nl: 18446744073709551616", "malformed Content-Length"},
      {"SIP/2.0 200", "response has no Via header"},
      {"SIP/2.0 200\r\nv:", "response has no Call-ID header"},
      {"SIP/2.0 200\r\nv:\r\ni:", "response has no CSeq header"},
  };
  for (const auto& [head, fault] : heads) {
    const auto response = sip_parse_response(head);
    ASSERT_FALSE(response) << head;
    EXPECT_EQ(response.error().text, "query: " + fault);
  }
}

TEST(SipFramer, MeasuresAResponseThatArrivesByteByByte) {
  constexpr std::string_view kMessage = "SIP/2.0 200\r\nv:\r\ni:\r\nCSeq:\r\nl: 4\r\n\r\n\r\n\r\n";
  SipFramer framer;
  for (size_t size = 0; size < kMessage.size(); ++size) {
    // Until the message is whole, the result must exceed what has arrived, so that the caller
    // reads on. The four-byte body is itself a blank line and must not be taken for the end of the
    // head.
    EXPECT_GT(framer.sip_frame(kMessage.substr(0, size)).value(), size);
  }
  EXPECT_EQ(framer.sip_frame(kMessage), kMessage.size());
  EXPECT_EQ(framer.take_response().value().status, 200);
}

}  // namespace
}  // namespace glanth
