// HTTP/1.1: a request for the metrics, and a response to the http checker.
#include "daemon/checker/http_response.h"
#include "daemon/metrics/http.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

// Nothing for a response that fails.
auto read_response(std::string_view bytes, size_t piece_size) {
  HttpResponse response;
  std::string body;
  for (size_t at = 0; at < bytes.size(); at += piece_size) {
    response.feed(bytes.substr(at, piece_size));
    body += response.body();
  }
  response.feed("");
  body += response.body();
  const std::tuple outcome(response.status(), body, response.is_complete());
  return response.failure() ? std::nullopt : std::optional(outcome);
}

}  // namespace

void fuzz(std::string_view input) {
  std::ignore = judge_metrics_request(input);
  require(read_response(input, 1) == read_response(input, input.size()));
}

}  // namespace glanth
