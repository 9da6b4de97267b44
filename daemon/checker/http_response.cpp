/*
 * Reads one HTTP response from pieces of any size, with Beast's parser built inside the object's
 * own storage. Head lines are gathered in pending_ and mended; the parser gets the status line by
 * itself, then all the fields as one block. Interim responses are skipped by starting a new
 * parser, and once the final status is known the rest goes to the body. After a failure, further
 * bytes are ignored.
 */
#include "daemon/checker/http_response.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/core.h>

#include "base/ascii.h"

namespace glanth {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;
using BeastText = boost::beast::string_view;

// Of a head, a chunk's header or the trailers.
constexpr uint32_t kMaxPendingSize = 512 * 1024;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kProtocol = "HTTP/";
constexpr std::string_view kShortestStatusLine = "HTTP/1.1 200";

bool may_begin_response(std::string_view bytes) {
  // Compares only as much as has arrived: "HT" may still become a response, "SSH" cannot.
  return kProtocol.starts_with(bytes.substr(0, kProtocol.size()));
}

// The parser refuses framing that clients put up with: Transfer-Encoding beside the Content-Length that it
// overrides (RFC 9112, section 6.3), Transfer-Encoding twice, and a malformed Connection. This is such a head
// without them, for a connection that must not be used again.
std::string head_with_plain_framing(unsigned code, std::string_view fields) {
  std::string lengths;
  std::string encoding;
  std::string others;
  for (const std::string_view line : split(fields, '\n')) {
    const std::string name = to_lower(line.substr(0, line.find(':')));
    if (name == "content-length") {
      // Every Content-Length is kept, so the parser still sees lengths that contradict each other,
      // whereas of several Transfer-Encoding lines the last one wins.
      lengths.append(line).push_back('\n');
    } else if (name == "transfer-encoding") {
      encoding.assign(line).push_back('\n');
    } else if (!line.empty() && name != "connection" && name != "proxy-connection") {
      // The blank line that ends the head comes here as a lone CR and is kept, so it stays last.
      // Only the empty piece after the final LF is dropped.
      others.append(line).push_back('\n');
    }
  }
  // The space after the code stands before an empty reason phrase, which the parser insists on.
  // The added Connection: close makes keep_alive false, so the connection is not reused.
  return fmt::format("HTTP/1.1 {:03} \r\nConnection: close\r\n{}{}", code,
                     encoding.empty() ? lengths : encoding, others);
}

}  // namespace

class HttpResponse::Parser final : public http::basic_parser<false> {
 public:
  // The body needs no limit, since each feed drops what the one before it decoded.
  explicit Parser(std::pmr::string& body) : body_(body) {
    header_limit(kMaxPendingSize);
    body_limit(boost::none);
    eager(true);
  }

  // Known from the status line on.
  std::optional<unsigned> code() const { return code_; }

  bool switches_protocols() const { return code_ == std::to_underlying(http::status::switching_protocols); }
  // Reads the code, so the status line must have been parsed. A 101 is informational too, but no
  // further HTTP response follows it, so it counts as final.
  bool is_interim() const {
    return http::to_status_class(*code_) == http::status_class::informational && !switches_protocols();
  }

 private:
  void on_response_impl(int code, BeastText, int, error_code&) override { code_ = code; }
  size_t on_body_impl(BeastText data, error_code&) override {
    body_.append(data.data(), data.size());
    return data.size();
  }
  size_t on_chunk_body_impl(uint64_t, BeastText data, error_code& error) override {
    return on_body_impl(data, error);
  }

  // Pure virtual in the base class, so they must be defined, though nothing here needs these
  // events.
  void on_request_impl(http::verb, BeastText, BeastText, int, error_code&) override {}
  void on_field_impl(http::field, BeastText, BeastText, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<uint64_t>&, error_code&) override {}
  void on_chunk_header_impl(uint64_t, BeastText, error_code&) override {}
  void on_finish_impl(error_code&) override {}

  std::pmr::string& body_;
  std::optional<unsigned> code_;
};

HttpResponse::HttpResponse() {
  // Fails the build if Beast's parser outgrows the space set aside for it.
  static_assert(sizeof(Parser) <= kParserSize && alignof(Parser) <= alignof(std::max_align_t));
  start_parser();
  pending_.reserve(kUsualHeadSize);
  body_.reserve(kShortBodySize);
}

HttpResponse::~HttpResponse() {
  // The parser was made by placement new, so nothing else would destroy it.
  parser().~Parser();
}

HttpResponse::Parser& HttpResponse::parser() {
  return *std::launder(reinterpret_cast<Parser*>(parser_space_.data()));
}

const HttpResponse::Parser& HttpResponse::parser() const {
  return *std::launder(reinterpret_cast<const Parser*>(parser_space_.data()));
}

void HttpResponse::start_parser() {
  new (parser_space_.data()) Parser(body_);
}

void HttpResponse::restart_parser() {
  parser().~Parser();
  start_parser();
}

void HttpResponse::feed(std::string_view bytes) {
  // Cleared even when nothing will be parsed, so that a caller never sees the same body bytes
  // twice.
  body_.clear();
  if (failure_) return;
  if (bytes.empty()) return read_end_of_stream();
  while (!bytes.empty() && !status_ && !failure_) read_head(bytes);
  if (!bytes.empty() && !failure_) read_body(bytes);
  if (pending_.size() > kMaxPendingSize) failure_ = "invalid HTTP response: header limit exceeded";
}

bool HttpResponse::is_complete() const {
  return status_ && parser().is_done();
}

bool HttpResponse::leaves_connection_usable() const {
  // Bytes left over after the response would be taken for the start of the next one, so they rule
  // out reuse.
  return is_complete() && pending_.empty() && !ended_ && parser().keep_alive() &&
         !parser().switches_protocols();
}

void HttpResponse::read_head(std::string_view& bytes) {
  const std::string_view piece = bytes.substr(0, bytes.find('\n'));
  pending_ += piece;
  bytes.remove_prefix(piece.size());
  if (!bytes.empty()) {
    bytes.remove_prefix(1);
    end_head_line();
  } else if (!parser().code() && pending_ != "\r" && !may_begin_response(pending_)) {
    // Refuses another protocol at its first bytes instead of waiting for a line end that may not
    // come. A lone CR is let through, as it may begin a blank line.
    failure_ = "invalid HTTP response: bad version";
  }
}

// Health endpoints are often small scripts, which end lines with a bare LF or give no reason phrase. Clients
// put up with both (RFC 9112, section 2.2) and the parser with neither, so it is given mended lines.
void HttpResponse::end_head_line() {
  if (pending_.ends_with('\r')) pending_.pop_back();
  // Earlier field lines are still in pending_, each ending in LF, so a line that added nothing
  // leaves it ending that way.
  const bool is_blank = pending_.empty() || pending_.ends_with('\n');
  if (!parser().code()) {
    if (is_blank) return;
    // The parser wants a space after the code: "HTTP/1.1 200" has 12 characters and is padded to
    // 13, while "HTTP/1.1 200 OK" is left alone.
    if (pending_.size() <= kShortestStatusLine.size()) pending_.resize(kShortestStatusLine.size() + 1, ' ');
  }
  pending_ += kLineEnd;
  if (!parser().code()) {
    parse_pending();
  } else if (is_blank) {
    parse_fields();
  }
  if (!parser().is_header_done() || failure_) return;
  if (parser().is_interim()) {
    // The new parser has no code yet, so the next line is read as a status line, and status_ stays
    // unset to keep feed in the head.
    restart_parser();
  } else {
    status_ = parser().code();
  }
}

void HttpResponse::parse_fields() {
  error_code error;
  parser().put(boost::asio::buffer(pending_), error);
  if (!error) return pending_.clear();
  // The parser refused the fields, so the head is rewritten and given to a new one, whose verdict
  // stands. The code must be read before the restart, which loses it.
  pending_.assign(head_with_plain_framing(*parser().code(), pending_));
  restart_parser();
  parse_pending();
}

void HttpResponse::read_body(std::string_view bytes) {
  pending_ += bytes;
  // What follows a finished response stays in pending_, where leaves_connection_usable finds it.
  if (!parser().is_done()) parse_pending();
}

void HttpResponse::read_end_of_stream() {
  ended_ = true;
  // A body with neither a length nor chunks ends with the connection, so here the close completes
  // it. In other cases a close before the end is a failure.
  if (status_ && parser().need_eof()) {
    error_code error;
    parser().put_eof(error);
  }
  if (!is_complete()) failure_ = "connection closed before the response was complete";
}

void HttpResponse::parse_pending() {
  error_code error;
  // Bytes that the parser did not use, such as half a chunk header, stay in front of the next
  // piece. Needing more is therefore no failure.
  pending_.erase(0, parser().put(boost::asio::buffer(pending_), error));
  if (error && error != http::error::need_more) failure_ = "invalid HTTP response: " + error.message();
}

}  // namespace glanth
