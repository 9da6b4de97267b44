/*
 * Checks the JSON text of peer messages in both directions. Messages are encoded and compared with
 * exact text, then decoded and compared with the original; other texts are put together by hand to
 * show what the decoder ignores and what it refuses. The shared pieces of text and message_of()
 * describe the same sender, site, number and time, so they must be changed together.
 */
#include "daemon/peers/message.h"

#include "tests/unit/daemon/peers/simulated_group.h"

namespace glanth {
namespace {

constexpr std::string_view kCommon =
    R"({"from":"192.0.2.1:7946","site":"lab","boot":"00000000000000ab","seq":2,"ts":3,)";
constexpr std::string_view kSubject = R"("service":"web","digest":"d","backend":"b1",)";
// Bytes set aside for what is added around the text: text and overhead together are held to 1200.
constexpr size_t kOverhead = 44;

PeerMessage message_of(PeerBody body) {
  return {.from = member_address(1), .site = "lab", .number = {0xAB, 2}, .ts = 3, .body = std::move(body)};
}

// The subject is put in for every kind, even a heartbeat, which has no use for it. A test that
// gives "service" again therefore makes a duplicate key.
std::optional<PeerMessage> decode_with(std::string_view fields) {
  return decode_peer_message(fmt::format("{}{}{}}}", kCommon, kSubject, fields));
}

TEST(PeerMessage, IsWrittenInAFixedOrderAndReadBack) {
  const PeerSubject subject{"web", "d", "b1"};
  const std::pair<PeerBody, std::string> cases[] = {
      {PeerHeartbeat{}, R"("kind":"heartbeat")"},
      {PeerHeartbeat{{0xF, 0xABCDEF01}}, R"("kind":"heartbeat","off":["0000000f","abcdef01"])"},
      {PeerDown{subject, ""}, fmt::format(R"("kind":"down",{}"reason":"")", kSubject)},
      {PeerResult{subject, std::nullopt, 5},
       fmt::format(R"("kind":"result",{}"outcome":"up","interval_ms":5)", kSubject)},
      {PeerResult{subject, "no", 5},
       fmt::format(R"("kind":"result",{}"reason":"no","outcome":"down","interval_ms":5)", kSubject)},
      {PeerOther{"later"}, R"("kind":"later")"},
  };
  for (const auto& [body, fields] : cases) {
    const std::string text = fmt::format("{}{}}}", kCommon, fields);
    EXPECT_EQ(encode_peer_message(message_of(body), kOverhead), text);
    EXPECT_EQ(decode_peer_message(text), message_of(body)) << text;
  }
}

TEST(PeerMessage, ShortensOnlyTheReasonAndAtACharacter) {
  // Returns the bytes of the reason that arrived and the full size with the overhead.
  const auto sent = [](size_t name_size, const std::string& reason) {
    const PeerDown down{{std::string(name_size, 's'), "d", "b1"}, reason};
    const std::string text = encode_peer_message(message_of(down), kOverhead);
    const auto received = std::get<PeerDown>(decode_peer_message(text).value().body);
    EXPECT_EQ(received.subject, down.subject);
    return std::pair(received.reason.size(), text.size() + kOverhead);
  };
  EXPECT_EQ(sent(3, std::string(300, 'r')).first, 256);
  // The two bytes of "é" would end at 257, over the limit of 256, so the whole character goes and
  // 255 remain.
  EXPECT_EQ(sent(3, std::string(255, 'r') + "é").first, 255);
  EXPECT_EQ(sent(900, std::string(300, 'r')).second, 1200);
  // Each of these characters takes six bytes once escaped, 1536 in all, so the room has to be
  // measured on the escaped text.
  EXPECT_LE(sent(3, std::string(256, '\1')).second, 1200);
  // The name alone is over the limit here. The reason shrinks to nothing, but the subject is still
  // sent whole.
  EXPECT_EQ(sent(1200, "timeout").first, 0);
}

TEST(PeerMessage, IgnoresWhatItsKindDoesNotUse) {
  for (const char* fields : {
           R"("kind":"heartbeat","off":null,"interval_ms":"x","later":{"a":[1]},"gqp3":"true")",
           R"("kind":"result","outcome":"up","reason":7,"interval_ms":18446744073709551615,"gqp3":1)",
           R"("kind":"later","off":7)",
           R"("kind":"heartbeat","later":[1e999,-1e999,"\ud800","\udc00\ud83d\ude00"])",
           R"("kind":"result","outcome":"up","reason":1e999,"interval_ms":1,"gqp3":"\ud800")",
       }) {
    const auto message = decode_with(fields);
    // For gqp3, anything but a plain true counts as false and does not spoil the message.
    EXPECT_TRUE(message && !message->gqp3) << fields;
  }
  EXPECT_TRUE(decode_with(R"("kind":"heartbeat","gqp3":true)").value().gqp3);
}

TEST(PeerMessage, RefusesABadBody) {
  // Numbers out of range and lone surrogates, which pass in fields that the kind ignores, are
  // refused in those it reads. A repeated key is refused even when the key is unknown.
  for (const char* fields : {
           R"("kind":7)",
           R"("kind":"heartbeat","seq":2)",
           R"("kind":"heartbeat","service":"again")",
           R"("kind":"heartbeat","later":1,"later":1)",
           R"("kind":"heartbeat","off":["ABCDEF01"])",
           R"("kind":"heartbeat","off":["abcdef0"])",
           R"("kind":"heartbeat","off":"abcdef01")",
           R"("kind":"heartbeat"} {)",
           R"("kind":"down","reason":null)",
           R"("kind":"result","outcome":"down","interval_ms":1)",
           R"("kind":"result","outcome":"error","interval_ms":1)",
           R"("kind":"result","outcome":"up","interval_ms":0)",
           R"("kind":"result","outcome":"up","interval_ms":1.0)",
           R"("kind":"result","outcome":"up")",
           R"("kind":"result","outcome":"up","interval_ms":1e999)",
           R"("kind":"heartbeat","off":1e999)",
           R"("kind":"heartbeat","off":["\ud800abcd"])",
           R"("kind":"heartbeat","off":"\udc00")",
           R"("kind":"down","reason":"no \ud800")",
           R"("kind":"result","outcome":"down","reason":"\udfff","interval_ms":1)",
           R"("kind":"res\ud800ult","outcome":"up","interval_ms":1)",
       }) {
    EXPECT_FALSE(decode_with(fields)) << fields;
  }
  // The object itself counts as a level: 126 arrays inside it make 127, the deepest accepted, and
  // one more is refused.
  EXPECT_TRUE(decode_with(R"("kind":"heartbeat","later":)" + std::string(126, '[') + std::string(126, ']')));
  EXPECT_FALSE(decode_with(R"("kind":"heartbeat","later":)" + std::string(127, '[') + std::string(127, ']')));
}

TEST(PeerMessage, RefusesBadCommonFields) {
  const std::pair<std::string_view, std::string_view> changes[] = {
      {"192.0.2.1", "host"}, {"00ab", "0ab"},  {"00ab", "0000ab"}, {"00ab", "00AB"},
      {":2,", ":-1,"},       {":2,", ":1.5,"}, {"site", "city"},   {"lab", "l\\ud800b"},
  };
  for (const auto& [good, bad] : changes) {
    std::string text = encode_peer_message(message_of(PeerHeartbeat{}), kOverhead);
    // Each change hits the first match only. If the encoder no longer wrote the good text,
    // replace() would throw, so a case cannot pass unchanged.
    EXPECT_FALSE(decode_peer_message(text.replace(text.find(good), good.size(), bad))) << text;
  }
}

}  // namespace
}  // namespace glanth
