// Readers for options that hold an array. However many elements are wrong, the key gets one message.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/options.h"

namespace glanth {

template <typename T>
using ElementParser = std::optional<T> (*)(const Value& element);

// Empty if absent. Notes the message unless the value is an array of which `parse` takes every element.
template <typename T>
std::vector<T> list_option(OptionReader& reader, std::string_view key, ElementParser<T> parse,
                           std::string_view message) {
  const Value* value = reader.find(key);
  if (!value) return {};
  if (const auto* elements = value->as<Array>()) {
    std::vector<T> list;
    for (const Value& element : *elements) {
      if (auto parsed = parse(element)) list.push_back(*std::move(parsed));
    }
    if (list.size() == elements->size()) return list;
  }
  reader.add_error(key, message);
  return {};
}

// The fallback alone if absent. The message is for a wrong element.
template <typename T>
std::vector<T> non_empty_list_option(OptionReader& reader, std::string_view key, T fallback,
                                     ElementParser<T> parse, std::string_view message) {
  const Value* value = reader.find(key);
  if (!value) return {std::move(fallback)};
  if (const auto* elements = value->as<Array>(); elements && !elements->empty()) {
    return list_option(reader, key, parse, message);
  }
  reader.add_error(key, "must be a non-empty array");
  return {};
}

}  // namespace glanth
