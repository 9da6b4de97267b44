#include "check/sip/response.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/saturating.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr std::string_view kStatusLinePrefix = "SIP/2.0 ";
constexpr size_t kStatusDigits = 3;
constexpr uint16_t kLowestStatus = 100;
constexpr uint16_t kHighestStatus = 699;
constexpr size_t kExcerptChars = 64;

// The values of the headers that a check looks at.
struct Headers {
  std::optional<std::string_view> via;
  std::optional<std::string_view> call_id;
  std::optional<std::string_view> cseq;
  uint64_t content_length = 0;
};

std::unexpected<CheckError> fail_malformed_headers() {
  return fail_down("query: malformed response headers");
}

// The size of the head, which is known not to end within the first `scanned` bytes.
std::optional<size_t> find_head_end(std::string_view bytes, size_t scanned) {
  for (size_t end = scanned + 1; end <= bytes.size(); ++end) {
    const std::string_view head = bytes.substr(0, end);
    if (head.ends_with("\n\n") || head.ends_with("\r\n\r\n")) return end;
  }
  return std::nullopt;
}

// The lines that are not empty, each joined with its continuation lines (section 7.3.1).
CheckResult<std::vector<std::string>> unfold_lines(std::string_view head) {
  std::vector<std::string> lines;
  for (std::string_view line : split(head, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(' ') || line.starts_with('\t')) {
      if (lines.size() < 2) return fail_malformed_headers();
      lines.back().append(" ").append(trim_start(line));
    } else if (!line.empty()) {
      lines.emplace_back(line);
    }
  }
  if (lines.empty()) return fail_down("query: empty response");
  return lines;
}

CheckResult<SipResponse> parse_status_line(std::string_view line) {
  if (line.starts_with(kStatusLinePrefix)) {
    const std::string_view rest = line.substr(kStatusLinePrefix.size());
    if (const auto status = parse_sip_status(rest.substr(0, rest.find(' ')))) {
      return SipResponse{.status = *status, .reason = std::string(trim(rest.substr(kStatusDigits)))};
    }
  }
  return fail_down("query: not a SIP/2.0 status line: {}", printable_excerpt(line));
}

// The one-letter names are the compact forms (section 7.3.3).
CheckResult<> note_header(std::string_view line, Headers& headers) {
  const auto field = split_once(line, ':');
  if (!field) return fail_malformed_headers();
  const std::string name = to_lower(trim(field->first));
  const std::string_view value = trim(field->second);

  if ((name == "via" || name == "v") && !headers.via) headers.via = value;
  if (name == "call-id" || name == "i") headers.call_id = value;
  if (name == "cseq") headers.cseq = value;
  if (name == "content-length" || name == "l") {
    const auto length = parse_signed_integer<uint64_t>(value);
    if (!length) return fail_down("query: malformed Content-Length");
    headers.content_length = *length;
  }
  return {};
}

std::optional<std::string> via_branch(std::string_view via) {
  const auto pieces = split(via.substr(0, via.find(',')), ';');
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = split_once(pieces[i], '=');
    if (parameter && equals_ignoring_case(trim(parameter->first), "branch")) {
      return std::string(trim(parameter->second));
    }
  }
  return std::nullopt;
}

std::string pop_word(std::string_view& text) {
  std::string word;
  text = trim_start(text);
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (is_white_space(character)) break;
    append_char(word, character);
  }
  return word;
}

}  // namespace

std::optional<uint16_t> parse_sip_status(std::string_view text) {
  const auto status = parse_integer<uint16_t>(text);
  if (!status || text.size() != kStatusDigits || *status < kLowestStatus || *status > kHighestStatus) {
    return std::nullopt;
  }
  return status;
}

std::string_view sip_datagram_head(std::string_view datagram) {
  return datagram.substr(0, find_head_end(datagram, 0).value_or(datagram.size()));
}

CheckResult<SipResponse> sip_parse_response(std::string_view head) {
  if (!is_valid_utf8(head)) return fail_down("query: response is not UTF-8");
  TRY_ASSIGN(const auto lines, unfold_lines(head));
  TRY_ASSIGN(SipResponse response, parse_status_line(lines.front()));

  Headers headers;
  for (size_t i = 1; i < lines.size(); ++i) TRY(note_header(lines[i], headers));
  if (!headers.via) return fail_down("query: response has no Via header");
  if (!headers.call_id) return fail_down("query: response has no Call-ID header");
  if (!headers.cseq) return fail_down("query: response has no CSeq header");

  response.call_id = *headers.call_id;
  response.cseq_number = pop_word(*headers.cseq);
  response.cseq_method = pop_word(*headers.cseq);
  response.branch = via_branch(*headers.via);
  response.content_length = headers.content_length;
  return response;
}

std::string printable_excerpt(std::string_view text) {
  std::string excerpt;
  for (std::string_view rest = take_chars(text, kExcerptChars); !rest.empty();) {
    const char32_t character = pop_char(rest);
    append_char(excerpt, is_control(character) ? U'?' : character);
  }
  return excerpt;
}

CheckResult<size_t> SipFramer::sip_frame(std::string_view buffered) {
  const size_t line_ends = std::min(buffered.find_first_not_of("\r\n"), buffered.size());
  if (line_ends > 0) return line_ends;

  if (!response_) {
    const auto head_size = find_head_end(buffered, std::exchange(scanned_, buffered.size()));
    if (!head_size) return buffered.size() + 1;
    head_size_ = *head_size;
    TRY_ASSIGN(response_, sip_parse_response(buffered.substr(0, head_size_)));
  }
  return saturating_add(head_size_, saturating_cast<size_t>(response_->content_length));
}

}  // namespace glanth
