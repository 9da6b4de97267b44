/*
 * Seals and opens frames, with AES-256-GCM from OpenSSL or with ChaCha20-Poly1305 and its
 * XChaCha20 form from libsodium. `Aead::seal` and `Aead::open` size the output and pick the
 * functions for the cipher. In both libraries' frames the tag follows the ciphertext. A cipher
 * that cannot run throws, while a frame whose tag does not match gives nothing. `init_aead` comes
 * before any use of libsodium.
 */
#include "daemon/peers/aead.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <stdexcept>

#include "base/bytes.h"
#include "base/c_handle.h"

namespace glanth {
namespace {

using CipherContext = CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// These calls fail only without memory, or where the system's policy bans the algorithm.
void require(bool succeeded) {
  if (!succeeded) throw std::runtime_error("the cryptographic library failed to run a cipher");
}

// Runs the input through AES-256-GCM into `out`, and leaves the tag to the caller.
CipherContext run_gcm(const Aead& aead, decltype(&EVP_EncryptInit_ex) begin, std::string_view input,
                      std::string& out) {
  CipherContext context(EVP_CIPHER_CTX_new());
  // No lengths are passed: OpenSSL reads 32 bytes of key and, by its default for GCM, 12 of nonce,
  // so both must be that long.
  require(context && begin(context.get(), EVP_aes_256_gcm(), nullptr, unsigned_data(aead.key),
                           unsigned_data(aead.nonce)) == 1);
  const auto update = [&context](uint8_t* into, std::string_view bytes) {
    int written = 0;
    const auto size = static_cast<int>(bytes.size());
    require(EVP_CipherUpdate(context.get(), into, &written, unsigned_data(bytes), size) == 1);
  };
  // A null output makes OpenSSL authenticate the bytes without encrypting them. GCM needs them
  // before the text.
  update(nullptr, aead.additional_data);
  update(unsigned_buffer(out), input);
  return context;
}

// GCM holds back no bytes, so this only computes or compares the tag.
bool finish_gcm(const CipherContext& context) {
  uint8_t nothing = 0;
  int written = 0;
  return EVP_CipherFinal_ex(context.get(), &nothing, &written) == 1;
}

void seal_gcm(const Aead& aead, std::string_view plaintext, std::string& sealed) {
  const CipherContext context = run_gcm(aead, EVP_EncryptInit_ex, plaintext, sealed);
  require(finish_gcm(context));
  // The tag exists only after the final call. It goes right behind the ciphertext, which is as
  // long as the plaintext.
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagSize, &sealed[plaintext.size()]) ==
          1);
}

bool open_gcm(const Aead& aead, std::string_view sealed, std::string& plaintext) {
  // `open` made `plaintext` as long as the frame without its tag, so its size is where the
  // ciphertext ends.
  const CipherContext context =
      run_gcm(aead, EVP_DecryptInit_ex, sealed.substr(0, plaintext.size()), plaintext);
  // A copy, because the call takes a pointer to bytes that are not const.
  std::string tag(sealed.substr(plaintext.size()));
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagSize, tag.data()) == 1);
  // The plaintext is already written by now, so on false the caller must throw it away, as `open`
  // does.
  return finish_gcm(context);
}

// The XChaCha20 functions have the same signatures, so these pointers hold either pair.
struct ChaCha {
  decltype(&crypto_aead_chacha20poly1305_ietf_encrypt) encrypt;
  decltype(&crypto_aead_chacha20poly1305_ietf_decrypt) decrypt;
};

ChaCha chacha_of(Aead::Cipher cipher) {
  if (cipher == Aead::Cipher::XChaCha20Poly1305) {
    return {crypto_aead_xchacha20poly1305_ietf_encrypt, crypto_aead_xchacha20poly1305_ietf_decrypt};
  }
  return {crypto_aead_chacha20poly1305_ietf_encrypt, crypto_aead_chacha20poly1305_ietf_decrypt};
}

void seal_chacha(const Aead& aead, std::string_view plaintext, std::string& sealed) {
  const auto encrypt = chacha_of(aead.cipher).encrypt;
  // libsodium appends the tag itself. The nulls are the length it could report and a secret nonce
  // that these ciphers do not use.
  require(encrypt(unsigned_buffer(sealed), nullptr, unsigned_data(plaintext), plaintext.size(),
                  unsigned_data(aead.additional_data), aead.additional_data.size(), nullptr,
                  unsigned_data(aead.nonce), unsigned_data(aead.key)) == 0);
}

bool open_chacha(const Aead& aead, std::string_view sealed, std::string& plaintext) {
  const auto decrypt = chacha_of(aead.cipher).decrypt;
  // A nonzero result means a frame that does not verify, which is an ordinary outcome here and so
  // does not go through `require`.
  return decrypt(unsigned_buffer(plaintext), nullptr, nullptr, unsigned_data(sealed), sealed.size(),
                 unsigned_data(aead.additional_data), aead.additional_data.size(), unsigned_data(aead.nonce),
                 unsigned_data(aead.key)) == 0;
}

}  // namespace

// A failure would last as long as the process, and some frames would then fail and others not.
Result<> init_aead() {
  // A repeated call gives 1, so only a negative result is a failure.
  if (sodium_init() < 0) return fail("cannot initialise libsodium, which seals and opens ChaCha20 frames");
  return {};
}

std::string Aead::seal(std::string_view plaintext) const {
  std::string sealed(plaintext.size() + kAeadTagSize, '\0');
  const auto seal_into = cipher == Cipher::Aes256Gcm ? seal_gcm : seal_chacha;
  seal_into(*this, plaintext, sealed);
  return sealed;
}

std::optional<std::string> Aead::open(std::string_view sealed) const {
  // The frame must be at least as long as a tag; one of exactly that length opens to an empty
  // string if the tag matches.
  std::string plaintext(sealed.size() - kAeadTagSize, '\0');
  const auto open_into = cipher == Cipher::Aes256Gcm ? open_gcm : open_chacha;
  if (!open_into(*this, sealed, plaintext)) return std::nullopt;
  return plaintext;
}

}  // namespace glanth
