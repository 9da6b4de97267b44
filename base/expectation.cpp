#include "base/expectation.h"

#include "base/saturating.h"

namespace glanth {
namespace {

constexpr size_t kExcerptSize = 64;

}  // namespace

std::optional<std::string> expected_text_option(OptionReader& reader, std::string_view key) {
  auto text = reader.string_option(key);
  if (text && text->empty()) reader.add_error(key, "must not be empty");
  if (text && text->size() > kMaxExpectedSize) {
    reader.add_error(key, fmt::format("must be at most {} bytes", kMaxExpectedSize));
  }
  return text;
}

void Expectation::feed(std::string_view bytes) {
  if (met_) return;
  const size_t earliest_start = saturating_sub(received_.size(), text_.size() - 1);
  received_ += bytes.substr(0, room());
  met_ = received_.find(text_, earliest_start) != std::string::npos;
}

std::string_view Expectation::excerpt() const {
  return std::string_view(received_).substr(0, kExcerptSize);
}

}  // namespace glanth
