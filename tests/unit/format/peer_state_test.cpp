/*
 * Writes a PeerState as JSON, compares the text byte for byte and reads it back, then tries
 * shorter and broken texts. Each case must be valid JSON, as decode unwraps the parse with
 * value(), so what is refused is its shape or types.
 */
#include "format/peer_state.h"

#include <gtest/gtest.h>

#include "base/json_parser.h"

namespace glanth {
namespace {

Result<PeerState> decode(std::string_view text) {
  return decode_json<PeerState>(parse_json(text).value());
}

TEST(PeerState, IsWrittenInAFixedOrderAndReadBack) {
  PeerState state{.listen = "192.0.2.1:7946",
                  .members = {{"192.0.2.2:7946", true, {"db"}}},
                  .digest_mismatch = {{"web", "192.0.2.2:7946"}},
                  .disagreements = {{"web", "b1", 2, 3}},
                  .services_off = {"mail"},
                  .silent_checkers = {{"web", "b2", "192.0.2.2:7946"}},
                  .clock_offsets = {{"192.0.2.2:7946", -2500}}};
  const std::string text = to_json(state);
  EXPECT_EQ(text, R"({"listen":"192.0.2.1:7946",)"
                  R"("members":[{"addr":"192.0.2.2:7946","live":true,"services_off":["db"]}],)"
                  R"("digest_mismatch":[{"service":"web","member":"192.0.2.2:7946"}],)"
                  R"("disagreements":[{"service":"web","backend":"b1","down":2,"fresh":3}],)"
                  R"("services_off":["mail"],)"
                  R"("silent_checkers":[{"service":"web","backend":"b2","member":"192.0.2.2:7946"}],)"
                  R"("clock_offsets":[{"member":"192.0.2.2:7946","offset_ms":-2500}]})");

  // Reading back is not the whole inverse of writing: the down and fresh counts, 2 and 3 in the
  // text, come back as their defaults, and a silent checker comes back without its backend.
  state.disagreements = {{"web", "b1"}};
  state.silent_checkers[0].backend.clear();
  EXPECT_EQ(decode(text).value(), state);
}

TEST(PeerState, TakesShortAndPositionalForms) {
  EXPECT_EQ(decode(R"({"members":[],"digest_mismatch":[],"disagreements":[],"later":1})").value(),
            PeerState{});
  // By position, fields are left out from the end: here the three after disagreements, and a
  // member's services_off.
  EXPECT_EQ(decode(R"(["a",[["m",true]],[],[]])").value(),
            (PeerState{.listen = "a", .members = {{"m", true}}}));
}

TEST(PeerState, RefusesMissingFieldsAndWrongTypes) {
  // Three elements are too few and eight too many for the seven fields, and 9223372036854775808 is
  // one more than int64_t holds.
  for (const char* text : {
           R"({"members":[],"digest_mismatch":[]})",
           R"({"members":null,"digest_mismatch":[],"disagreements":[]})",
           R"([null,[],[]])",
           R"([null,[],[],[],[],[],[],[]])",
           R"([null,[["m",1]],[],[]])",
           R"([null,[],[],[["web","b1",2]]])",
           R"([null,[],[],[],[],[],[["m",1.5]]])",
           R"([null,[],[],[],[],[],[["m",9223372036854775808]]])",
       }) {
    EXPECT_FALSE(decode(text)) << text;
  }
}

}  // namespace
}  // namespace glanth
