// Reads one HTTP/1.1 response (RFC 9112) from bytes, however they are split. Interim responses are skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glanth {

class HttpResponse {
 public:
  HttpResponse();
  ~HttpResponse();

  // No bytes mean the end of the stream.
  void feed(std::string_view bytes);

  // Known once the whole head of the final response has come.
  std::optional<unsigned> status() const { return status_; }

  // The data of the body that the last `feed` brought.
  std::string_view body() const { return body_; }

  bool is_complete() const;

  // Whether the connection is fit for another request.
  bool leaves_connection_usable() const;

  // Why the rest cannot be read. What came before it still stands.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  class Parser;

  void read_head(std::string_view& bytes);
  void end_head_line();
  void parse_fields();
  void read_body(std::string_view bytes);
  void read_end_of_stream();
  void parse_pending();

  std::unique_ptr<Parser> parser_;
  std::string pending_;  // What the parser has not taken yet.
  std::string body_;
  std::optional<unsigned> status_;
  std::optional<std::string> failure_;
  bool ended_ = false;
};

}  // namespace glanth
