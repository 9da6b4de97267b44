// An absolute domain name (RFC 1035, section 3.1), held uncompressed and with its letter case kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glanth::dns {

// Never allocates. The default is the root.
class Name {
 public:
  static constexpr size_t kMaxSize = 255;
  static constexpr size_t kMaxLabelSize = 63;

  using TextBuffer = std::array<char, kMaxSize>;

  // Labels joined by dots, without a final one and without escapes.
  static std::optional<Name> parse(std::string_view text);

  // Adds labels on the side of the root. False if one is empty or too long, or the name becomes too long.
  [[nodiscard]] bool append_label(std::string_view label);
  [[nodiscard]] bool append_text(std::string_view text);

  // Every label after its length, and the root's zero.
  std::string_view wire() const { return {wire_.data(), size_}; }

  // The form that `parse` takes, in lower case. A name with a dot inside a label has none.
  std::optional<std::string_view> lower_text(TextBuffer& buffer) const;

  // Both comparisons ignore letter case (RFC 4343). A name is within itself.
  bool is_within(const Name& zone) const;
  bool operator==(const Name& other) const;

 private:
  std::array<char, kMaxSize> wire_{};
  size_t size_ = 1;
};

// The wire form of a name's parent. The name must not be the root.
constexpr std::string_view without_first_label(std::string_view wire) {
  return wire.substr(1 + static_cast<uint8_t>(wire.front()));
}

}  // namespace glanth::dns
