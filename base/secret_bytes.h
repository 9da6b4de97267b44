// The bytes of a secret: a key, a password, the contents of a secret file. No copy of them outlives the
// object, as every buffer that it leaves is overwritten: when it is dropped, moved from, replaced or grown.
#pragma once

#include <string>
#include <string_view>

namespace glanth {

class SecretBytes {
 public:
  SecretBytes() = default;
  // Takes over the text's buffer, which is wiped in its turn.
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    bytes_.swap(other.bytes_);
    return *this;
  }
  ~SecretBytes();

  std::string_view view() const { return bytes_; }
  friend bool operator==(const SecretBytes& secret, std::string_view bytes) { return secret.view() == bytes; }
  size_t size() const { return bytes_.size(); }
  size_t capacity() const { return bytes_.capacity(); }
  char* data() { return bytes_.data(); }

  // Moves the bytes to a buffer of at least `capacity`, unless theirs is large enough, and wipes the old one.
  void reserve(size_t capacity);
  // The bytes cut off are wiped; growing reserves first.
  void resize(size_t size);
  // When the bytes outgrow the buffer, moves them to one half as large again at least and wipes the old one.
  void append(std::string_view bytes);

 private:
  std::string bytes_;
};

// The bytes of either kind of storage, for code that takes both.
inline std::string_view view_of(const std::string& bytes) {
  return bytes;
}
inline std::string_view view_of(const SecretBytes& bytes) {
  return bytes.view();
}

}  // namespace glanth
