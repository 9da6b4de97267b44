// Readers for the kinds of text option that several protocols have.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/options.h"

namespace glanth {

void require_option(OptionReader& reader, std::string_view key);

// A text of 1 to `most` bytes.
std::optional<std::string> sized_text_option(OptionReader& reader, std::string_view key, size_t most);

// Notes the message for a text that `is_valid` refuses.
std::optional<std::string> valid_text_option(OptionReader& reader, std::string_view key,
                                             bool (*is_valid)(std::string_view), std::string_view message);

// Whether the text is 1 to `most` ASCII letters, digits and characters of `punctuation`.
bool is_name(std::string_view text, size_t most, std::string_view punctuation);

// Notes the message for a text that names none of the choices.
template <typename T>
std::optional<T> choice_option(OptionReader& reader, std::string_view key,
                               std::initializer_list<std::pair<std::string_view, T>> choices,
                               std::string_view message) {
  const auto text = reader.string_option(key);
  if (!text) return std::nullopt;
  for (const auto& [name, choice] : choices) {
    if (name == *text) return choice;
  }
  reader.add_error(key, message);
  return std::nullopt;
}

}  // namespace glanth
