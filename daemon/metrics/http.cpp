/*
 * Judges the head of a metrics request and builds the answers to it, without touching a socket.
 * `judge_metrics_request` has `parse_head` take the head apart, then looks at the path before the
 * method, so a POST to another path gets 404 and not 405. The answers made here share `head`,
 * which states the body's size and the close.
 */
#include "daemon/metrics/http.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Views into the received bytes, which must outlive it.
struct RequestLine {
  std::string_view method;
  std::string_view target;
};

std::string_view pop_line(std::string_view& lines) {
  const std::string_view line = lines.substr(0, lines.find(kLineEnd));
  // The last line has no line end after it, so the cut is held to what is left.
  lines.remove_prefix(std::min(lines.size(), line.size() + kLineEnd.size()));
  return line;
}

bool is_version(std::string_view text) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  return text.size() == kPrefix.size() + 1 && text.starts_with(kPrefix) && is_digit(text.back());
}

bool is_header_line(std::string_view line) {
  const auto parts = split_once(line, ':');
  // The name must be there and hold no space, so `Host : a` fails; the value is not looked at.
  return parts && !parts->first.empty() && !parts->first.contains(' ');
}

std::optional<RequestLine> parse_head(std::string_view received) {
  // Without an end this is npos and `lines` is everything received, which the next check refuses.
  const size_t end = received.find(kEndOfHead);
  std::string_view lines = received.substr(0, end);
  if (end == std::string_view::npos || !is_valid_utf8(lines)) return std::nullopt;

  const auto words = split(pop_line(lines), ' ');
  if (words.size() != 3 || !is_version(words[2])) return std::nullopt;
  const RequestLine request{.method = words[0], .target = words[1]};
  // `all_of` is true of no characters, hence the check for an empty method.
  if (request.method.empty() || !std::ranges::all_of(request.method, is_alpha)) return std::nullopt;
  if (!request.target.starts_with('/')) return std::nullopt;

  while (!lines.empty()) {
    if (!is_header_line(pop_line(lines))) return std::nullopt;
  }
  return request;
}

// The extra line brings its own line end, as `Allow: GET` does below; an empty one leaves no blank
// line, which would end the head early.
std::string head(std::string_view status, std::string_view type, size_t size,
                 std::string_view extra_line = {}) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
                     status, type, size, extra_line);
}

std::string plain_answer(std::string_view status, std::string_view body, std::string_view extra_line = {}) {
  return head(status, "text/plain; charset=utf-8", body.size(), extra_line).append(body);
}

}  // namespace

std::optional<HttpRefusal> judge_metrics_request(std::string_view received) {
  const auto request = parse_head(received);
  if (!request) return HttpRefusal::BadRequest;
  // `/metrics?x=1` counts as `/metrics`; without a question mark the whole target is compared.
  if (request->target.substr(0, request->target.find('?')) != "/metrics") return HttpRefusal::NotFound;
  if (request->method != "GET") return HttpRefusal::MethodNotAllowed;
  return std::nullopt;
}

std::string refusal_answer(HttpRefusal refusal) {
  switch (refusal) {
    case HttpRefusal::BadRequest: return plain_answer("400 Bad Request", "bad request\n");
    case HttpRefusal::NotFound: return plain_answer("404 Not Found", "not found\n");
    case HttpRefusal::MethodNotAllowed:
      return plain_answer("405 Method Not Allowed", "method not allowed\n", "Allow: GET\r\n");
    case HttpRefusal::NotReady: return plain_answer("503 Service Unavailable", "not ready\n");
  }
  std::unreachable();
}

std::string page_head(size_t size) {
  return head("200 OK", "text/plain; version=0.0.4; charset=utf-8", size);
}

}  // namespace glanth
