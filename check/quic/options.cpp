/*
 * Turns the raw options of a check into `QuicOptions`. Errors are added to the `OptionReader`
 * instead of being returned, so one bad value does not keep the others from being examined. Small
 * predicates judge single values, and the HTTP options are read only if `http3` is true.
 */
#include "check/quic/options.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/expectation.h"
#include "check/frame/list_options.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

// TLS stores the length of a protocol name in one byte and allows no empty name.
constexpr size_t kMaxProtocolNameSize = 255;
constexpr size_t kMaxPathSize = 65534;
constexpr size_t kMaxAuthoritySize = 256;
// Eight groups need 7 colons, but a `::` at either end can make it 8, as in `1:2:3:4:5:6:7::`.
constexpr int kMaxColonsInAddress = 8;

std::optional<std::string> protocol_name(const Value& item) {
  const auto* name = item.as<std::string>();
  if (!name || name->empty() || name->size() > kMaxProtocolNameSize) return std::nullopt;
  return *name;
}

std::optional<StatusRange> status_range(const Value& item) {
  const auto range = parse_status_range(item, StatusPadding::Refused);
  return range ? std::optional(*range) : std::nullopt;
}

// Bytes from 0x80 up pass, so UTF-8 may stand unescaped. The cast matters where `char` is signed:
// there such a byte would be negative and fail the comparison.
bool is_url_text(std::string_view text, std::string_view refused) {
  return std::ranges::all_of(text, [=](char c) {
    return static_cast<uint8_t>(c) >= 0x80 || (is_graphic(c) && !refused.contains(c));
  });
}

// Path and query refuse different characters: a backtick is refused in `/a`b` but passes in
// `/a?b`c`. Without a `?` the query is empty and passes. The size limit covers both together.
bool is_request_target(std::string_view target) {
  const auto [path, query] = split_once(target, '?').value_or(std::pair(target, ""));
  return target.size() <= kMaxPathSize && is_url_text(path, "#<>`") && is_url_text(query, "#<>\"");
}

bool has_only(std::string_view text, std::string_view also_allowed, int most_colons) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=:";
  return std::ranges::count(text, ':') <= most_colons && std::ranges::all_of(text, [=](char c) {
           return is_alnum(c) || kMarks.contains(c) || also_allowed.contains(c);
         });
}

// An IPv6 address needs brackets, as a bare host may hold just the one colon before its port.
// `[::1]:443` splits into `::1`, where up to 8 colons and a `%` may occur, and `:443`. What stands
// before and after the brackets is joined, so that both share the limit of one colon.
bool is_authority(std::string_view text) {
  if (text.empty() || text.size() > kMaxAuthoritySize) return false;
  const auto opened = split_once(text, '[');
  if (!opened) return has_only(text, "", 1);
  const auto closed = split_once(opened->second, ']');
  return closed && has_only(closed->first, "%", kMaxColonsInAddress) &&
         has_only(std::string(opened->first).append(closed->second), "", 1);
}

Http3Options parse_http3_options(OptionReader& reader) {
  Http3Options options{.path = reader.string_option("path").value_or("/")};
  // The tests are chained, so a bad path gets one error, not two.
  if (!options.path.starts_with('/')) {
    reader.add_error("path", "must start with /");
  } else if (!is_request_target(options.path)) {
    reader.add_error("path", "must be a URL path without spaces, control characters or #");
  }
  options.host_header = valid_text_option(reader, "host_header", is_authority,
                                          "must be a host with an optional port, 1 to 256 bytes");
  options.expect_status = non_empty_list_option(reader, "expect_status", kDefaultHttpStatuses, status_range,
                                                "must be a status code from 100 to 599 or a range lo-hi");
  options.expect_body = sized_text_option(reader, "expect_body", kMaxExpectedSize);
  return options;
}

}  // namespace

QuicOptions parse_quic_options(OptionReader& reader) {
  reader.reject_unknown_keys({"server_name", "tls_verify", "ca_file", "alpn", "http3", "path", "host_header",
                              "expect_status", "expect_body"});
  QuicOptions options;
  options.alpn = non_empty_list_option<std::string>(reader, "alpn", "h3", protocol_name,
                                                    "must be strings of 1 to 255 bytes");
  options.tls = *parse_tls_options(reader, true);
  // Without HTTP/3 these options would have no effect, so their presence is an error.
  if (!reader.bool_option("http3", false)) {
    reader.reject_present({"path", "host_header", "expect_status", "expect_body"}, "requires http3 = true");
    return options;
  }
  // Unset, `alpn` defaults to h3, so this error concerns a list that was given without it. An
  // empty list gets no error here.
  if (!options.alpn.empty() && std::ranges::count(options.alpn, "h3") == 0) {
    reader.add_error("http3", R"(requires "h3" in alpn)");
  }
  options.http3 = parse_http3_options(reader);
  return options;
}

}  // namespace glanth
