#include "check/ldap/ber.h"

namespace glanth::ldap {
namespace {

constexpr uint8_t kLongForm = 0x80;
constexpr size_t kMaxLengthSize = 4;

}  // namespace

std::string ber_tlv(uint8_t tag, std::string_view content) {
  std::string element;
  ByteWriter writer(element);
  writer.u8(tag);
  if (content.size() < kLongForm) {
    writer.u8(content.size());
  } else {
    const size_t length_size = (std::bit_width(content.size()) + 7) / 8;
    writer.u8(kLongForm + length_size).number(content.size(), length_size);
  }
  writer.bytes(content);
  return element;
}

Result<size_t> ber_length(ByteReader& reader) {
  const uint8_t first = reader.u8();
  if (first < kLongForm) return first;
  if (first == kLongForm) return fail("indefinite length");
  if (first > kLongForm + kMaxLengthSize) return fail("length too long");
  return reader.number(first - kLongForm);
}

Result<Element> ber_read_tlv(ByteReader& reader) {
  const uint8_t tag = reader.u8();
  TRY_ASSIGN(const size_t length, ber_length(reader));
  const Element element{tag, reader.bytes(length)};
  if (!reader.ok()) return fail("message ends early");
  return element;
}

Result<std::string_view> ber_expect_tag(ByteReader& reader, uint8_t tag, std::string_view wanted) {
  TRY_ASSIGN(const Element element, ber_read_tlv(reader));
  if (element.tag != tag) return fail("expected {}, got tag 0x{:02x}", wanted, element.tag);
  return element.content;
}

Result<int64_t> ber_integer(ByteReader& reader, uint8_t tag, std::string_view field) {
  TRY_ASSIGN(const std::string_view content, ber_expect_tag(reader, tag, fmt::format("a {}", field)));
  if (content.empty() || content.size() > sizeof(int64_t)) return fail("bad {}", field);
  const size_t spare_bits = 8 * (sizeof(int64_t) - content.size());
  return static_cast<int64_t>(ByteReader(content).number(content.size()) << spare_bits) >> spare_bits;
}

}  // namespace glanth::ldap
