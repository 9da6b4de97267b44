/*
 * Builds a plugin's answers to validate and check requests and shortens their texts. cut_reason
 * limits each text; validate_answer also limits the number of errors and the size of the encoded
 * line.
 */
#include "plugin/answers.h"

#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kMaxReasonChars = 512;
constexpr size_t kMaxErrors = 12;
constexpr size_t kMaxValidateLineSize = 49152;

}  // namespace

std::string cut_reason(std::string_view text) {
  const std::string_view kept = take_chars(text, kMaxReasonChars);
  return utf8_lossy(kept) + (kept.size() < text.size() ? "…" : "");
}

Response::Validate validate_answer(uint64_t id, OptionErrors errors) {
  if (errors.size() > kMaxErrors) errors.resize(kMaxErrors);
  for (auto& [key, message] : errors) {
    key = cut_reason(key);
    message = cut_reason(message);
  }
  Response::Validate answer{id, std::move(errors)};
  // The size is measured on the encoded line because JSON escapes can make it longer than the
  // texts. The first error stays in any case.
  while (answer.errors.size() > 1 && encode_response(answer).size() > kMaxValidateLineSize) {
    answer.errors.pop_back();
  }
  return answer;
}

Response::Check check_answer(uint64_t id, const CheckResult<>& result) {
  if (result) return {id, "up"};
  const auto& [error_class, text] = result.error();
  return {id, error_class == CheckError::Class::Down ? "down" : "error", cut_reason(text)};
}

}  // namespace glanth
