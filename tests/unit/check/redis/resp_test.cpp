#include "check/redis/resp.h"

#include <gmock/gmock.h>

namespace glanth::redis {
namespace {

TEST(Resp, WaitsForTheWholeReplyAndLeavesTheNext) {
  const std::string reply = "*3\r\n$4\r\na\r\nb\r\n$-1\r\n*1\r\n:-5\r\n";
  for (size_t size = 0; size < reply.size(); ++size) {
    std::string_view part(reply.data(), size);
    EXPECT_FALSE(resp_parse(part).value()) << size;
  }
  const std::string both = reply + "+OK\r\n";
  std::string_view input = both;
  EXPECT_EQ(resp_parse(input).value()->items.at(0).text, "a\r\nb");
  EXPECT_EQ(input, "+OK\r\n");
}

TEST(Resp, BoundsWhatAServerCanAskOfIt) {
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

}  // namespace
}  // namespace glanth::redis
