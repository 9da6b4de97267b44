// The options of the `http` checker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/status_range.h"

namespace glanth {

struct HttpOptions {
  std::string path;
  bool https = false;
  // Sent unchanged as the Host header; when absent, the target's address is sent.
  std::optional<std::string> host_header;
  std::vector<StatusRange> expect_status;
  bool tls_verify = true;
  // Set only with https, as parse_http_options refuses it otherwise.
  std::optional<std::string> ca_file;
  std::optional<std::string> expect_body;
};

Result<HttpOptions, OptionErrors> parse_http_options(const Table& table);

}  // namespace glanth
