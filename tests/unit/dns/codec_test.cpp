/*
 * Checks DNS names and the message codec against bytes written out in hex. Malformed messages must
 * be refused with the right error, chains of compression pointers have a limit, and an encoded
 * response must match byte for byte and decode again.
 */
#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/encoding.h"
#include "dns/decoder.h"
#include "dns/encoder.h"

namespace glanth::dns {
namespace {

std::string hex(std::string text) {
  std::erase(text, ' ');
  return from_hex(text).value();
}

Name name(std::string_view text) {
  return Name::parse(text).value();
}

TEST(Name, RefusesEmptyAndOverlongLabelsAndNames) {
  const std::string label(63, 'a');
  // On the wire each label takes a length byte and the name ends in a zero: 3 * 64 + 62 + 1 = 255,
  // the longest allowed. One more letter makes 256.
  const std::string longest = join({label, label, label, std::string(61, 'a')}, ".");
  EXPECT_EQ(name(longest).wire().size(), 255);
  for (const std::string& text :
       std::vector<std::string>{"", "a.", ".a", "a..b", label + "a", longest + "a"}) {
    EXPECT_FALSE(Name::parse(text)) << text;
  }
}

TEST(Name, ComparesWholeLabelsInAnyCase) {
  EXPECT_TRUE(name("API.Zone.test").is_within(name("zone.TEST")));
  EXPECT_TRUE(name("zone.test").is_within(name("zone.test")));
  // The first label holds the byte 4, which is also the length byte of "zone". The wire form thus
  // ends in the very bytes of zone.test, and comparing bare suffixes would wrongly match.
  EXPECT_FALSE(name("a\x04zone.test").is_within(name("zone.test")));
  EXPECT_FALSE(name("test").is_within(name("zone.test")));
}

TEST(Decoder, RefusesMalformedMessages) {
  const std::string one = "0000 0000 0001 0000 0000 0000";
  const std::string two = "0000 0000 0002 0000 0000 0000";
  const std::string opt = "0029 0200 00000000 0000";
  std::string long_name;
  // 128 labels of two bytes make 256 bytes, over the limit even before the final zero.
  for (int i = 0; i < 128; ++i) long_name += "0161";

  // Offsets count from the message start, and the first question is at 12, or 0c. The pointers to
  // themselves, to the start of their own name, forward and into the header are all refused. In
  // the case with `two`, the pointer at 17 leads to the byte 06 at 16, a label that would run over
  // the pointer itself; a name reached by pointer must end before it.
  const std::pair<std::string, std::string_view> cases[] = {
      {"0000 0000 0000 0000 0000 00", "unexpected end of message"},
      {one + "0161 00 0001 00", "unexpected end of message"},
      {one + "0561", "unexpected end of message"},
      {one + "c0", "unexpected end of message"},
      {"0000 0000 0000 0001 0000 0000  00 0001 0001 00000000 0004 7f0000", "unexpected end of message"},
      {one + "4061 00 0001 0001", "unknown label type"},
      {one + long_name + "00 0001 0001", "name is longer than 255 bytes"},
      {one + "c00c 0001 0001", "bad compression pointer"},
      {one + "0161 c00c 0001 0001", "bad compression pointer"},
      {one + "c012 0001 0001 00", "bad compression pointer"},
      {one + "c002 0001 0001", "bad compression pointer"},
      {two + "00 0001 0006  c010 0001 0001 00", "unexpected end of message"},
      {"0000 0000 0000 0000 0000 0002  00" + opt + "00" + opt, "more than one OPT record"},
      {"0000 0000 0000 0000 0000 0001  016100" + opt, "the owner of the OPT record is not the root"},
  };
  for (const auto& [bytes, error] : cases) {
    const auto message = decode_message(hex(bytes));
    ASSERT_FALSE(message) << bytes;
    EXPECT_EQ(message.error(), error) << bytes;
  }
}

TEST(Decoder, BoundsChainsOfPointers) {
  const auto chain = [](int questions) {
    std::string bytes;
    ByteWriter out(bytes);
    out.u32(0).u16(questions).zeros(6).u8(0).u32(0);
    for (size_t previous = kHeaderSize; --questions > 0;) {
      // Each question's name points to the one before, the second at 17 to 12, the third at 23 to
      // 17. The exchange runs before the write, so `previous` becomes this pointer's own offset.
      // The last of 128 questions follows 127 pointers, which is still accepted.
      out.u16(0xC000 | std::exchange(previous, out.size())).u32(0);
    }
    return bytes;
  };
  EXPECT_TRUE(decode_message(chain(128)));
  EXPECT_FALSE(decode_message(chain(129)));
}

TEST(Encoder, CompressesOnlyInTheSameCaseAndNeverAnSrvTarget) {
  Encoder encoder;
  encoder.begin(Question{name("A.b"), RecordType::Srv});
  encoder.add_srv(Section::Answer, name("A.b"), 5, {1, 2, 3, name("c.A.b")});
  const auto mark = encoder.mark();
  encoder.add_address(Section::Additional, name("dropped"), 5, IpAddress());
  // Takes back the record's count as well as its bytes: the header below has three additional
  // records, two addresses and the OPT.
  encoder.rewind(mark);
  encoder.add_address(Section::Additional, name("c.A.b"), 5, IpAddress());
  encoder.add_address(Section::Additional, name("a.b"), 5, IpAddress());
  encoder.add_opt({.payload_size = 512}, Rcode::BadVers);
  const auto bytes = encoder.finish({.id = 7, .response = true, .rcode = Rcode::BadVers});

  // The SRV target is spelled out, but c027 may point to it. For "a.b" the first label differs in
  // case from the "A" at 12, so it is written anew and just "b" is shared, through c00e. BadVers
  // is 16: its upper bits are the 01 in the OPT record and its lower four the 0 in the header.
  EXPECT_EQ(bytes, hex("0007 8000 0001 0001 0000 0003  0141 0162 00 0021 0001"
                       "c00c 0021 0001 00000005 000d 0001 0002 0003 0163 0141 0162 00"
                       "c027 0001 0001 00000005 0004 00000000"
                       "0161 c00e 0001 0001 00000005 0004 00000000"
                       "00 0029 0200 01000000 0000"));
  const Message message = decode_message(bytes).value();
  EXPECT_EQ(message.header.rcode, Rcode::BadVers);
  EXPECT_EQ(message.answer_types, std::vector{RecordType::Srv});
}

}  // namespace
}  // namespace glanth::dns
