// The part of BER (ITU-T X.690) that LDAP uses: one-byte tags and definite lengths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace glanth::ldap {

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kEnumerated = 0x0A;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kConstructedBit = 0x20;

struct Element {
  uint8_t tag;
  std::string_view content;
};

std::string ber_tlv(uint8_t tag, std::string_view content);

// Gives 0 and fails the reader when the length is incomplete.
Result<size_t> ber_length(ByteReader& reader);

Result<Element> ber_read_tlv(ByteReader& reader);

// The content of the next element, which must have the tag. `wanted` describes it in a failure.
Result<std::string_view> ber_expect_tag(ByteReader& reader, uint8_t tag, std::string_view wanted);

// The next element, an INTEGER or an ENUMERATED according to the tag.
Result<int64_t> ber_integer(ByteReader& reader, uint8_t tag, std::string_view field);

}  // namespace glanth::ldap
