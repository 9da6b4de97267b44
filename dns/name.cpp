/*
 * Builds a domain name in wire form inside a fixed array, and reads or compares it there. Text is
 * split at its dots, and each label passes the size checks of `append_label`. The readers walk the
 * same bytes from label to label.
 */
#include "dns/name.h"

#include <algorithm>

#include "base/ascii.h"

namespace glanth::dns {

std::optional<Name> Name::parse(std::string_view text) {
  Name name;
  if (!name.append_text(text)) return std::nullopt;
  return name;
}

bool Name::append_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelSize || size_ + 1 + label.size() > kMaxSize) return false;
  // The root's zero becomes the new label's length, and the next byte of the zeroed array ends the
  // name: ab added to the root gives 2, a, b, 0.
  wire_[size_ - 1] = static_cast<char>(label.size());
  std::ranges::copy(label, &wire_[size_]);
  size_ += 1 + label.size();
  return true;
}

bool Name::append_text(std::string_view text) {
  while (const auto parts = split_once(text, '.')) {
    if (!append_label(parts->first)) return false;
    text = parts->second;
  }
  // A final dot leaves an empty label here and so fails. Labels added before a failure stay in the
  // name.
  return append_label(text);
}

std::optional<std::string_view> Name::lower_text(TextBuffer& buffer) const {
  size_t size = 0;
  for (std::string_view rest = wire(); rest.size() > 1; rest = without_first_label(rest)) {
    if (size > 0) buffer[size++] = '.';
    for (const char c : rest.substr(1, rest.front())) {
      if (c == '.') return std::nullopt;
      buffer[size++] = to_lower(c);
    }
  }
  return std::string_view(buffer.data(), size);
}

// A length is at most 63 and so never a letter: whole wire forms can be compared like text.
bool Name::is_within(const Name& zone) const {
  std::string_view rest = wire();
  while (rest.size() > zone.size_) rest = without_first_label(rest);
  return equals_ignoring_case(rest, zone.wire());
}

bool Name::operator==(const Name& other) const {
  return equals_ignoring_case(wire(), other.wire());
}

}  // namespace glanth::dns
