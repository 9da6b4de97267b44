#include "check/smtp/reply.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kCodeDigits = 3;
constexpr size_t kMaxReplySize = 65536;

struct SmtpReplyLine {
  uint16_t code;
  bool is_last;
  std::string text;
};

std::optional<SmtpReplyLine> parse_smtp_reply_line(std::string_view line) {
  const auto code = parse_integer<uint16_t>(line.substr(0, kCodeDigits));
  if (!code || line.size() < kCodeDigits) return std::nullopt;
  if (line.size() == kCodeDigits) return SmtpReplyLine{*code, true, {}};

  const char separator = line[kCodeDigits];
  if (separator != ' ' && separator != '-') return std::nullopt;
  return SmtpReplyLine{*code, separator == ' ', utf8_lossy(line.substr(kCodeDigits + 1))};
}

std::string_view first_word(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\n\f\r";
  text.remove_prefix(std::min(text.find_first_not_of(kSpaces), text.size()));
  return text.substr(0, text.find_first_of(kSpaces));
}

}  // namespace

CheckResult<> SmtpReply::add_line(std::string_view line) {
  line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
  size_ += line.size();
  if (size_ > kMaxReplySize) return fail_down("query: reply too long");

  auto parsed = parse_smtp_reply_line(line);
  if (!parsed || (!texts_.empty() && parsed->code != code_)) return fail_down("query: malformed reply");
  code_ = parsed->code;
  complete_ = parsed->is_last;
  texts_.push_back(std::move(parsed->text));
  return {};
}

std::string SmtpReply::summary() const {
  const std::string_view text = trim(texts_.front());
  return text.empty() ? std::to_string(code_) : fmt::format("{} {}", code_, text);
}

bool SmtpReply::has_starttls() const {
  return std::ranges::any_of(
      texts_, [](std::string_view text) { return equals_ignoring_case(first_word(text), "STARTTLS"); });
}

}  // namespace glanth
