/*
 * Reads a check's TLS options, noting a bad server name in the reader and going on, so one pass
 * can report several errors.
 */
#include "tls/options.h"

#include <algorithm>

#include "base/address.h"
#include "base/ascii.h"
#include "tls/trust.h"

namespace glanth {
namespace {

constexpr size_t kMaxNameSize = 253;
constexpr size_t kMaxLabelSize = 63;

bool is_valid_label(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelSize && !label.starts_with('-') &&
         !label.ends_with('-') &&
         std::ranges::all_of(label, [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
}

}  // namespace

bool is_valid_server_name(std::string_view name) {
  if (IpAddress::parse(name)) return true;
  if (name.size() > kMaxNameSize) return false;
  // A single trailing dot is dropped, so "example.com." is judged as "example.com".
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto labels = split(name, '.');
  return std::ranges::all_of(labels, is_valid_label) && !std::ranges::all_of(labels.back(), is_digit);
}

std::optional<TlsOptions> parse_tls_options(OptionReader& reader, bool uses_tls,
                                            std::string_view requires_text) {
  TlsOptions tls;
  tls.tls_verify = reader.bool_option("tls_verify", true);
  tls.server_name = reader.non_empty_string_option("server_name");
  if (tls.server_name && !is_valid_server_name(*tls.server_name)) {
    reader.add_error("server_name", "not a valid host name or IP address");
    tls.server_name.reset();
  }
  tls.ca_file = reader.file_path_option("ca_file", load_ca_file);
  // Comes after the reads, so values are checked even without TLS, where the options present are
  // then rejected as well.
  if (uses_tls) return tls;
  reader.reject_present({"tls_verify", "server_name", "ca_file"}, requires_text);
  return std::nullopt;
}

}  // namespace glanth
