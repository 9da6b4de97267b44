// The bounds-checked reader and the writer under every binary codec. Bytes are held in std::string and
// std::string_view throughout the project.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glanth {

// For C libraries, which take bytes as unsigned.
inline const uint8_t* unsigned_data(std::string_view bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

inline uint8_t* unsigned_buffer(std::string& bytes) {
  return reinterpret_cast<uint8_t*>(bytes.data());
}

inline std::string_view byte_view(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

// A read past the end gives zero or no bytes, empties the reader and marks it as failed for good. A decoder
// can therefore read a group of fields and ask `ok()` once before it trusts any of them.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, std::endian order = std::endian::big)
      : rest_(bytes), order_(order) {}

  bool ok() const { return ok_; }
  bool at_end() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

  uint8_t u8() { return static_cast<uint8_t>(number(1)); }
  uint16_t u16() { return static_cast<uint16_t>(number(2)); }
  uint32_t u24() { return static_cast<uint32_t>(number(3)); }
  uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  uint64_t u64() { return number(8); }

  // An unsigned number of up to eight bytes.
  uint64_t number(size_t size) {
    const std::string_view field = bytes(size);
    uint64_t value = 0;
    for (size_t i = 0; i < field.size(); ++i) {
      value = value << 8 | static_cast<uint8_t>(field[order_ == std::endian::big ? i : size - 1 - i]);
    }
    return value;
  }

  std::string_view bytes(size_t size) {
    if (size > rest_.size()) {
      ok_ = false;
      rest_ = {};
      return {};
    }
    const std::string_view field = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return field;
  }

  void skip(size_t size) { bytes(size); }

  // The bytes up to a NUL, which is consumed too.
  std::string_view c_string() {
    const std::string_view text = bytes(rest_.find('\0'));
    skip(1);
    return text;
  }

 private:
  std::string_view rest_;
  std::endian order_;
  bool ok_ = true;
};

// Appends to a buffer of the caller's. A number is cut to the width of its field.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out, std::endian order = std::endian::big) : out_(out), order_(order) {}

  size_t size() const { return out_.size(); }

  ByteWriter& u8(uint64_t value) { return number(value, 1); }
  ByteWriter& u16(uint64_t value) { return number(value, 2); }
  ByteWriter& u24(uint64_t value) { return number(value, 3); }
  ByteWriter& u32(uint64_t value) { return number(value, 4); }
  ByteWriter& u64(uint64_t value) { return number(value, 8); }

  ByteWriter& number(uint64_t value, size_t size) {
    zeros(size);
    patch(out_.size() - size, value, size);
    return *this;
  }

  ByteWriter& bytes(std::string_view bytes) {
    out_ += bytes;
    return *this;
  }

  ByteWriter& c_string(std::string_view text) { return bytes(text).u8(0); }

  ByteWriter& zeros(size_t count) {
    out_.append(count, '\0');
    return *this;
  }

  // Overwrites a field written earlier, such as a length that was not known then.
  void patch(size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      out_.at(offset + (order_ == std::endian::big ? size - 1 - i : i)) = static_cast<char>(value >> 8 * i);
    }
  }

 private:
  std::string& out_;
  std::endian order_;
};

}  // namespace glanth
