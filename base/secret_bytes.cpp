/*
 * Grows and shrinks the string by hand, so that old bytes are overwritten before their buffer is
 * released.
 */
#include "base/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace glanth {
namespace {

// The whole buffer, the inline one of a short text included.
void wipe(std::string& bytes) {
  // Brings leftovers past the current size within reach of the cleanse, without reallocating.
  bytes.resize(bytes.capacity());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

SecretBytes::~SecretBytes() {
  wipe(bytes_);
}

void SecretBytes::reserve(size_t capacity) {
  if (capacity <= bytes_.capacity()) return;
  std::string larger;
  larger.reserve(capacity);
  larger.append(bytes_);
  wipe(bytes_);
  bytes_.swap(larger);
}

void SecretBytes::resize(size_t size) {
  // Must come before the shrink, while these bytes are still within the string's size.
  if (size < bytes_.size()) OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
  reserve(size);
  bytes_.resize(size);
}

void SecretBytes::append(std::string_view bytes) {
  if (bytes_.size() + bytes.size() > bytes_.capacity()) {
    reserve(std::max(bytes_.size() + bytes.size(), bytes_.capacity() + bytes_.capacity() / 2));
  }
  bytes_.append(bytes);
}

}  // namespace glanth
