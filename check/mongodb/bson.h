// As much of BSON as a check writes and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glanth {

struct BsonBinary {
  std::string bytes;
};

// A well-formed value whose content no check looks at, such as an array or an embedded document.
struct BsonOther {};

using DocumentValue = std::variant<BsonOther, double, std::string, BsonBinary, bool, int32_t, int64_t>;

struct Document {
  struct Element {
    std::string name;
    DocumentValue value;
  };

  std::vector<Element> elements;

  // The value of the first element of that name, or null.
  const DocumentValue* find(std::string_view name) const;

  // The same if it is exactly a T.
  template <typename T>
  const T* get(std::string_view name) const {
    return std::get_if<T>(find(name));
  }

  bool is_true(std::string_view name) const;
};

// Nothing unless the bytes are one well-formed document and no more.
std::optional<Document> bson_read(std::string_view bytes);

// Builds a document with its elements in the order of the calls.
class BsonWriter {
 public:
  BsonWriter& int32(std::string_view name, int32_t number);
  BsonWriter& int64(std::string_view name, int64_t number);
  BsonWriter& boolean(std::string_view name, bool flag);
  BsonWriter& string(std::string_view name, std::string_view text);
  BsonWriter& binary(std::string_view name, std::string_view bytes);
  BsonWriter& document(std::string_view name, const BsonWriter& embedded);

  std::string finish() const;

 private:
  std::string elements_;
};

}  // namespace glanth
