#include "check/mongodb/bson.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/bytes.h"
#include "base/utf8.h"

namespace glanth {
namespace {

enum class Type : uint8_t {
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  ObjectId = 0x07,
  Boolean = 0x08,
  DateTime = 0x09,
  Null = 0x0A,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  Decimal128 = 0x13,
};

constexpr size_t kMaxDepth = 100;
constexpr size_t kLengthSize = 4;
constexpr size_t kObjectIdSize = 12;
constexpr size_t kTimeSize = 8;
constexpr size_t kDecimal128Size = 16;
constexpr uint8_t kGenericSubtype = 0;

std::optional<Document> read_document(ByteReader& reader, size_t depth);

// That many bytes, less the NUL that must be the last of them.
std::optional<std::string_view> read_terminated(ByteReader& reader, size_t size) {
  const std::string_view bytes = reader.bytes(size);
  if (!bytes.ends_with('\0')) return std::nullopt;
  return bytes.substr(0, size - 1);
}

BsonBinary read_binary(ByteReader& reader) {
  const size_t size = reader.u32();
  reader.skip(sizeof(kGenericSubtype));
  return {std::string(reader.bytes(size))};
}

BsonOther skip_value(ByteReader& reader, size_t size) {
  reader.skip(size);
  return {};
}

// A value that is cut short shows in the reader.
std::optional<DocumentValue> read_value(ByteReader& reader, Type type, size_t depth) {
  switch (type) {
    case Type::Double: return std::bit_cast<double>(reader.u64());
    case Type::Binary: return read_binary(reader);
    case Type::Boolean: return reader.u8() != 0;
    case Type::Int32: return static_cast<int32_t>(reader.u32());
    case Type::Int64: return static_cast<int64_t>(reader.u64());
    case Type::Null: return BsonOther{};
    case Type::ObjectId: return skip_value(reader, kObjectIdSize);
    case Type::Decimal128: return skip_value(reader, kDecimal128Size);
    case Type::DateTime:
    case Type::Timestamp: return skip_value(reader, kTimeSize);
    case Type::String:
      if (const auto text = read_terminated(reader, reader.u32())) return utf8_lossy(*text);
      break;
    case Type::Document:
    case Type::Array:
      if (read_document(reader, depth + 1)) return BsonOther{};
      break;
  }
  return std::nullopt;
}

std::optional<Document> read_document(ByteReader& reader, size_t depth) {
  const size_t size = reader.u32();
  if (depth > kMaxDepth || size < kLengthSize) return std::nullopt;
  const auto body = read_terminated(reader, size - kLengthSize);
  if (!body) return std::nullopt;

  Document document;
  for (ByteReader elements(*body, std::endian::little); !elements.at_end();) {
    const Type type{elements.u8()};
    const std::string_view name = elements.c_string();
    auto value = read_value(elements, type, depth);
    if (!value || !elements.ok() || !is_valid_utf8(name)) return std::nullopt;
    document.elements.push_back({std::string(name), *std::move(value)});
  }
  return document;
}

// Gives the writer for the element's value.
ByteWriter begin_element(std::string& elements, Type type, std::string_view name) {
  return ByteWriter(elements, std::endian::little).u8(std::to_underlying(type)).c_string(name);
}

}  // namespace

const DocumentValue* Document::find(std::string_view name) const {
  const auto element = std::ranges::find(elements, name, &Element::name);
  return element == elements.end() ? nullptr : &element->value;
}

bool Document::is_true(std::string_view name) const {
  const bool* flag = get<bool>(name);
  return flag && *flag;
}

std::optional<Document> bson_read(std::string_view bytes) {
  ByteReader reader(bytes, std::endian::little);
  auto document = read_document(reader, 0);
  if (!reader.at_end()) return std::nullopt;
  return document;
}

BsonWriter& BsonWriter::int32(std::string_view name, int32_t number) {
  begin_element(elements_, Type::Int32, name).u32(number);
  return *this;
}

BsonWriter& BsonWriter::int64(std::string_view name, int64_t number) {
  begin_element(elements_, Type::Int64, name).u64(number);
  return *this;
}

BsonWriter& BsonWriter::boolean(std::string_view name, bool flag) {
  begin_element(elements_, Type::Boolean, name).u8(flag ? 1 : 0);
  return *this;
}

BsonWriter& BsonWriter::string(std::string_view name, std::string_view text) {
  begin_element(elements_, Type::String, name).u32(text.size() + 1).c_string(text);
  return *this;
}

BsonWriter& BsonWriter::binary(std::string_view name, std::string_view bytes) {
  begin_element(elements_, Type::Binary, name).u32(bytes.size()).u8(kGenericSubtype).bytes(bytes);
  return *this;
}

BsonWriter& BsonWriter::document(std::string_view name, const BsonWriter& embedded) {
  begin_element(elements_, Type::Document, name).bytes(embedded.finish());
  return *this;
}

std::string BsonWriter::finish() const {
  std::string bytes;
  ByteWriter(bytes, std::endian::little).u32(kLengthSize + elements_.size() + 1).bytes(elements_).u8(0);
  return bytes;
}

}  // namespace glanth
