// Reads one HTTP/1.1 response (RFC 9112) from bytes, however they are split. Interim responses are skipped.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace glanth {

class HttpResponse {
 public:
  HttpResponse();
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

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

  // A check reads its response in a coroutine frame, which is reused, so the parser and a usual head and
  // short body live in the object rather than on the heap; longer ones go on the heap.
  static constexpr size_t kParserSize = 128;
  static constexpr size_t kUsualHeadSize = 320;
  static constexpr size_t kShortBodySize = 128;

  Parser& parser();
  const Parser& parser() const;
  void start_parser();
  void restart_parser();
  void read_head(std::string_view& bytes);
  void end_head_line();
  void parse_fields();
  void read_body(std::string_view bytes);
  void read_end_of_stream();
  void parse_pending();

  alignas(std::max_align_t) std::array<std::byte, kParserSize> parser_space_;
  std::array<std::byte, kUsualHeadSize + kShortBodySize + 2> text_space_;  // With their terminating nulls.
  std::pmr::monotonic_buffer_resource memory_{text_space_.data(), text_space_.size()};
  std::pmr::string pending_{&memory_};  // What the parser has not taken yet.
  std::pmr::string body_{&memory_};
  std::optional<unsigned> status_;
  std::optional<std::string> failure_;
  bool ended_ = false;
};

}  // namespace glanth
