#include "check/sip/options.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "check/frame/list_options.h"
#include "check/frame/text_options.h"
#include "check/sip/response.h"

namespace glanth {
namespace {

constexpr size_t kMaxUriSize = 256;
constexpr std::string_view kDefaultFrom = "sip:glanth@glanth.invalid";

// A server that refuses an unknown caller is alive all the same.
constexpr StatusRange kDefaultStatuses{200, 499};

// Nothing in it may end the request line or a header's angle brackets.
bool is_sip_uri(std::string_view text) {
  if (text.size() > kMaxUriSize || !(text.starts_with("sip:") || text.starts_with("sips:"))) return false;
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (is_white_space(character) || is_control(character) || character == '<' || character == '>') {
      return false;
    }
  }
  return true;
}

std::optional<std::string> uri_option(OptionReader& reader, std::string_view key) {
  return valid_text_option(reader, key, is_sip_uri, "must be a sip: or sips: URI");
}

// Stricter than for HTTP: texts only, and codes of exactly three digits.
std::optional<StatusRange> parse_final_range(const Value& element) {
  const auto* text = element.as<std::string>();
  if (!text) return std::nullopt;
  const auto bounds = split_once(*text, '-');
  const auto lo = parse_sip_status(bounds ? bounds->first : *text);
  const auto hi = bounds ? parse_sip_status(bounds->second) : lo;
  if (!lo || !hi || *lo < kFirstFinalSipStatus || *hi < *lo) return std::nullopt;
  return StatusRange{*lo, *hi};
}

}  // namespace

SipOptions parse_sip_options(OptionReader& reader) {
  using enum Transport;
  reader.reject_unknown_keys(
      {"uri", "from", "transport", "expect_status", "tls", "tls_verify", "server_name", "ca_file"});
  SipOptions options;
  options.transport =
      choice_option<Transport>(reader, "transport", {{"udp", Udp}, {"tcp", Tcp}}, "must be udp or tcp")
          .value_or(Udp);
  const bool tls = reader.bool_option("tls", false);
  if (tls && options.transport != Tcp) reader.add_error("transport", "must be tcp when tls = true");
  options.tls = parse_tls_options(reader, tls);
  options.uri = uri_option(reader, "uri");
  options.from = uri_option(reader, "from").value_or(std::string(kDefaultFrom));
  options.expect_status = non_empty_list_option(reader, "expect_status", kDefaultStatuses, parse_final_range,
                                                "must be a status code from 200 to 699 or a range lo-hi");
  return options;
}

}  // namespace glanth
