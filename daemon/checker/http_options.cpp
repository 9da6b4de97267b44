/*
 * Turns the options of an http check into HttpOptions. The readers share one OptionReader: each
 * adds its errors there and still returns a value, so that one pass finds the mistakes of all the
 * keys. The scheme has to be read before ca_file, which is accepted only with https.
 */
#include "daemon/checker/http_options.h"

#include "base/expectation.h"
#include "base/utf8.h"
#include "daemon/checker/url.h"
#include "runtime/file_look.h"
#include "tls/trust.h"

namespace glanth {
namespace {

bool has_forbidden_char(std::string_view path) {
  while (!path.empty()) {
    const char32_t character = pop_char(path);
    // The path goes into the request line as it is, where a CR or LF would end the line early and
    // a '#' would begin a fragment, which is not part of a request.
    if (character == '#' || character == '\\' || is_control(character)) return true;
  }
  return false;
}

std::string read_path(OptionReader& options) {
  std::string path = options.string_option("path").value_or("/");
  if (!path.starts_with('/')) {
    options.add_error("path", "must start with '/'");
  } else if (has_forbidden_char(path)) {
    options.add_error("path", "must not contain '#', '\\' or control characters");
  }
  return path;
}

bool read_is_https(OptionReader& options) {
  const Value* scheme = options.find("scheme");
  // An absent scheme means http. A value equal to neither name ends in the error below.
  if (!scheme || *scheme == "http") return false;
  if (*scheme == "https") return true;
  options.add_error("scheme", R"(must be "http" or "https")");
  return false;
}

std::optional<std::string> read_host_header(OptionReader& options) {
  auto host = options.string_option("host_header");
  if (host && !is_host_with_optional_port(*host)) {
    options.add_error("host_header",
                      R"(must be a host with an optional port, such as "example.com" or "example.com:8443")");
  }
  return host;
}

std::vector<StatusRange> read_expect_status(OptionReader& options) {
  const Value* value = options.find("expect_status");
  // Only an absent key gets the default. An empty array is an error, since no status could ever
  // satisfy it.
  if (!value) return {kDefaultHttpStatuses};
  const auto* elements = value->as<Array>();
  if (!elements || elements->empty()) {
    options.add_error("expect_status", "must be a non-empty array");
    return {};
  }
  std::vector<StatusRange> ranges;
  for (size_t i = 0; i < elements->size(); ++i) {
    // A bad element does not stop the loop, so each one is reported under its own index: the third
    // as expect_status[2].
    if (const auto range = parse_status_range((*elements)[i], StatusPadding::Allowed)) {
      ranges.push_back(*range);
    } else {
      options.add_error(fmt::format("expect_status[{}]", i), range.error());
    }
  }
  return ranges;
}

}  // namespace

Result<HttpOptions, OptionErrors> parse_http_options(const Table& table) {
  OptionReader options(table, FileCheck::Contents, file_look_limit());
  options.reject_unknown_keys(
      {"path", "scheme", "host_header", "expect_status", "tls_verify", "expect_body", "ca_file"});
  HttpOptions http;
  http.path = read_path(options);
  http.https = read_is_https(options);
  http.host_header = read_host_header(options);
  http.expect_status = read_expect_status(options);
  http.tls_verify = options.bool_option("tls_verify", true);
  // With plain http a ca_file would have no effect, so it is refused rather than passed over.
  if (http.https) {
    http.ca_file = options.file_path_option("ca_file", load_ca_file);
  } else if (options.string_option("ca_file")) {
    options.add_error("ca_file", R"(requires scheme = "https")");
  }
  http.expect_body = expected_text_option(options, "expect_body");
  return options.finish(std::move(http));
}

}  // namespace glanth
