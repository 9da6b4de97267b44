/*
 * Reads text options and notes an error on the reader for a bad value, giving nullopt in its place
 * so that parsing can go on.
 */
#include "check/frame/text_options.h"

#include <algorithm>

#include "base/ascii.h"

namespace glanth {

void require_option(OptionReader& reader, std::string_view key) {
  if (!reader.has(key)) reader.add_error(key, "missing required key");
}

// An absent option gives nullopt without an error, so a key that must be there needs
// `require_option` as well. With `most` 3, "abc" passes, while "" and "abcd" are errors.
std::optional<std::string> sized_text_option(OptionReader& reader, std::string_view key, size_t most) {
  auto text = reader.string_option(key);
  if (!text || (!text->empty() && text->size() <= most)) return text;
  reader.add_error(key, fmt::format("must be 1 to {} bytes", most));
  return std::nullopt;
}

std::optional<std::string> valid_text_option(OptionReader& reader, std::string_view key,
                                             bool (*is_valid)(std::string_view), std::string_view message) {
  auto text = reader.string_option(key);
  if (!text || is_valid(*text)) return text;
  reader.add_error(key, message);
  return std::nullopt;
}

bool is_name(std::string_view text, size_t most, std::string_view punctuation) {
  return !text.empty() && text.size() <= most &&
         std::ranges::all_of(text, [=](char c) { return is_alnum(c) || punctuation.contains(c); });
}

}  // namespace glanth
