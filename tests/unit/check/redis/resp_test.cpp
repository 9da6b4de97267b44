/*
 * Holds the parsing of Redis replies to whole replies, to limits, and to a bounded amount of work.
 * `resp_parse` moves its view past the reply it took. `RespParser` keeps its place between calls
 * instead, is given the input from its first byte each time, and tells through `taken` and
 * `scanned` how far it came.
 */
#include "check/redis/resp.h"

#include <gmock/gmock.h>

namespace glanth::redis {
namespace {

using Parsed = Result<std::optional<RespReply>>;

TEST(Resp, WaitsForTheWholeReplyAndLeavesTheNext) {
  // The 4 bytes of the first item contain a CRLF, so only the length can tell where it ends.
  const std::string reply = "*3\r\n$4\r\na\r\nb\r\n$-1\r\n*1\r\n:-5\r\n";
  RespParser parser;
  for (size_t size = 0; size < reply.size(); ++size) {
    std::string_view part(reply.data(), size);
    EXPECT_FALSE(resp_parse(part).value()) << size;
    EXPECT_FALSE(parser.parse(part).value()) << size;
  }
  const std::string both = reply + "+OK\r\n";
  std::string_view input = both;
  const RespReply whole = *resp_parse(input).value();
  EXPECT_EQ(whole.items.at(0).text, "a\r\nb");
  EXPECT_EQ(input, "+OK\r\n");
  EXPECT_EQ(parser.parse(both).value(), whole);
  EXPECT_EQ(parser.taken(), reply.size());
}

TEST(Resp, BoundsWhatAServerCanAskOfIt) {
  // Lengths over the limit are refused from the header alone, before any content arrives. In
  // `$1\r\nabc` the `bc` stands where the CRLF must follow.
  for (auto [input, error] : std::initializer_list<std::pair<std::string_view, const char*>>{
           {"$1048577\r\n", "bulk string too long"},
           {"$-2\r\n", "bad bulk length"},
           {"$1\r\nabc", "bulk string not terminated"},
           {"*4097\r\n", "array too long"},
           {"*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n", "nested too deeply"},
           {":9223372036854775808\r\n", "bad integer"},
           {"+\xFF\r\n", "line is not UTF-8"},
           {"\r\n", "empty line"},
       }) {
    EXPECT_EQ(resp_parse(input).error(), error);
  }
}

std::string repeated(std::string_view piece, size_t count) {
  std::string text;
  for (; count > 0; --count) text += piece;
  return text;
}

// As the check reads it: 4 KiB at a time, each parsed as it comes.
Parsed parse_in_pieces(RespParser& parser, std::string_view reply) {
  Parsed parsed = std::nullopt;
  for (size_t size = 0; parsed && !*parsed && size < reply.size();) {
    // The prefix grows; the parser gets all bytes so far, not just the new ones.
    size = std::min(size + 4096, reply.size());
    parsed = parser.parse(reply.substr(0, size));
  }
  return parsed;
}

// Parsing from the first byte after every read took seconds for a reply that a server streams without end.
TEST(Resp, SearchesEachByteOnceHoweverTheReplyArrives) {
  // Only 100 of the 4096 announced arrays follow, so this reply stays unfinished. The other two
  // are full of line feeds that do not end them.
  const std::string endless = "*4096\r\n" + repeated("*4096\r\n" + repeated(":1\r\n", 4096), 100);
  const std::string long_line = "+" + repeated("a\n", 400'000) + "\r\n";
  const std::string bulk = "$1048576\r\n" + repeated("\r\n", 524'288) + "\r\n";
  for (const auto& [reply, is_whole] : std::initializer_list<std::pair<const std::string&, bool>>{
           {endless, false}, {long_line, true}, {bulk, true}}) {
    RespParser parser;
    const Parsed parsed = parse_in_pieces(parser, reply);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->has_value(), is_whole);
    // Starting over at each of the 196 pieces of `long_line` would scan about 98 times its size.
    EXPECT_LE(parser.scanned(), reply.size());
  }
}

}  // namespace
}  // namespace glanth::redis
