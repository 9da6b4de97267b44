/*
 * Feeds HTTP responses to the parser in pieces and sums up the status, the body and the state of
 * the connection in one line of text. Every response in the table is cut into pieces of each size
 * from one byte to the whole, and the result must not change. An empty piece stands for the end of
 * the connection.
 */
#include "daemon/checker/http_response.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace glanth {
namespace {

// Whether the peer closes after the last byte. A body without a length is complete only then,
// while one that is shorter than its Content-Length has failed.
enum class Ending : uint8_t { Open, Closed };

// "status|body|how it stands", after the bytes have come in pieces of that size.
std::string read(std::string_view bytes, size_t piece_size, Ending ending) {
  HttpResponse response;
  std::string body;
  for (size_t at = 0; at < bytes.size(); at += piece_size) {
    response.feed(bytes.substr(at, piece_size));
    // Each call of feed leaves just the newly decoded part of the body here, so it is collected
    // before the next piece goes in.
    body += response.body();
  }
  if (ending == Ending::Closed) response.feed("");
  // The later checks override the earlier ones, so "failed" wins over "reusable", and that over
  // "complete".
  std::string_view standing = response.is_complete() ? "complete" : "waiting";
  if (response.leaves_connection_usable()) standing = "reusable";
  if (response.failure()) standing = "failed";
  return fmt::format("{}|{}|{}", response.status().value_or(0), body, standing);
}

TEST(HttpResponse, ReadsTheSameHoweverTheBytesAreSplit) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string encoded = "Transfer-Encoding: chunked\r\n";
  const std::string chunked = ok + encoded + "\r\n";
  const std::string chunks = "2\r\nhi\r\n0\r\n\r\n";
  // The status stays 0 until the head has ended. Interim responses such as 100 and 103 are passed
  // over, but 101 is final. A response can be complete and still spoil the connection: a byte too
  // many, HTTP/1.0, "Connection: close", or a Content-Length beside chunked encoding, where the
  // chunks decide the body.
  const std::tuple<std::string, Ending, std::string_view> cases[] = {
      {ok + "Content-Length: 2\r\n\r\nhi", Ending::Open, "200|hi|reusable"},
      {ok + "Content-Length: 2\r\n\r\nhi!", Ending::Open, "200|hi|complete"},
      {ok + "Content-Length: 3\r\n\r\nhi", Ending::Open, "200|hi|waiting"},
      {ok + "Content-Length: 3\r\n\r\nhi", Ending::Closed, "200|hi|failed"},
      {ok + "Content-Length: 99999999999\r\n\r\nhi", Ending::Open, "200|hi|waiting"},
      {ok + "Connection: close\r\nContent-Length: 0\r\n\r\n", Ending::Open, "200||complete"},
      {ok + "\r\nto the end", Ending::Closed, "200|to the end|complete"},
      {ok + "Content-Length: 0\r\n", Ending::Open, "0||waiting"},
      {ok + "Content-Length: 0\r\n", Ending::Closed, "0||failed"},
      {ok + "Content-Length: x\r\n\r\n", Ending::Open, "0||failed"},
      {chunked + "2\r\nhi\r\n1;x=y\r\n!\r\n0\r\n\r\n", Ending::Open, "200|hi!|reusable"},
      {chunked + "2\r\nhi\r\n0\r\nA: b\r\n\r\n", Ending::Open, "200|hi|reusable"},
      {chunked + "0\r\n\r\n", Ending::Open, "200||reusable"},
      {chunked + "2\r\nhi\r\nzz\r\n", Ending::Open, "200|hi|failed"},
      {ok + "content-length: 1\r\n" + encoded + "\r\n" + chunks, Ending::Open, "200|hi|complete"},
      {ok + encoded + "Content-Length: 99\r\n\r\n" + chunks, Ending::Open, "200|hi|complete"},
      {ok + encoded + encoded + "\r\n" + chunks, Ending::Open, "200|hi|complete"},
      {ok + "Connection: keep-alive; max=5\r\nContent-Length: 2\r\n\r\nhi", Ending::Open, "200|hi|complete"},
      {ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nhi", Ending::Open, "0||failed"},
      {ok + "no field\r\n\r\n", Ending::Open, "0||failed"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nA: b\r\n\r\nHTTP/1.1 204 \r\n\r\n", Ending::Open,
       "204||reusable"},
      {"HTTP/1.1 101 Switching\r\n\r\n", Ending::Open, "101||complete"},
      {"HTTP/1.0 503 No\r\nContent-Length: 0\r\n\r\n", Ending::Open, "503||complete"},
      {"\r\nHTTP/1.1 200\nContent-Length: 2\n\n\n\n", Ending::Open, "200|\n\n|reusable"},
      {"HTTP/1.1 20\r\n", Ending::Open, "0||failed"},
      {"SSH-2.0-server\r\n", Ending::Open, "0||failed"},
      {"login: ", Ending::Open, "0||failed"},
      {"", Ending::Closed, "0||failed"},
  };
  for (const auto& [bytes, ending, expected] : cases) {
    // The extra step gives the empty response one round too; for the others it is the whole
    // response in one piece once more.
    for (size_t size = 1; size <= bytes.size() + 1; ++size) {
      ASSERT_EQ(read(bytes, size, ending), expected) << bytes << " in pieces of " << size;
    }
  }
}

TEST(HttpResponse, TakesALargeHeadButNoEndlessOne) {
  const std::string start = "HTTP/1.1 204 OK\r\nCookie: ";
  EXPECT_EQ(read(start + std::string(100'000, 'a') + "\r\n\r\n", 4096, Ending::Open), "204||reusable");
  // No end of the head ever comes, so the parser has to give up by size, somewhere between the
  // 100,000 bytes that pass above and these 600,000. Otherwise a peer could make it buffer without
  // limit.
  EXPECT_EQ(read(start + std::string(600'000, 'a'), 4096, Ending::Open), "0||failed");
}

}  // namespace
}  // namespace glanth
