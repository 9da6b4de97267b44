/*
 * Computes the bytes that each login method sends for a password and the server's nonce. Two
 * methods mask a hash of the password with a hash over the nonce, one encrypts the whole password
 * with the server's RSA key, and parsec signs both sides' nonces with a derived Ed25519 key.
 * Nothing is kept between calls, so the caller must pass the nonce of the challenge that it is
 * answering.
 */
#include "check/mysql/proofs.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/random.h"
#include "check/mysql/packets.h"
#include "tls/pem.h"

namespace glanth::mysql {
namespace {

constexpr size_t kScrambleSize = 20;

constexpr char kPbkdf2 = 'P';
constexpr size_t kParsecSaltSize = 18;
constexpr size_t kParsecNonceSize = 32;
constexpr uint32_t kParsecBaseIterations = 1024;
constexpr uint8_t kParsecMaxDoublings = 9;  // Bounds the work that a server can make one check do.
constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;

// An auth switch sends a NUL after the nonce.
std::string scramble_of(std::string_view nonce) {
  return std::string(nonce.substr(0, kScrambleSize));
}

std::string masked(std::string bytes, std::string_view repeated_mask) {
  // A mask shorter than the text starts over: with 20 bytes of mask, byte 20 meets mask byte 0
  // again. The mask must not be empty unless the text is, because the remainder would divide by
  // zero.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= repeated_mask[i % repeated_mask.size()];
  return bytes;
}

PrivateKey read_public_key(std::string_view pem) {
  const CHandle<BIO, BIO_free> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Without a callback of its own, OpenSSL would ask for a passphrase on the terminal when the PEM
  // is encrypted. The -1 makes the read fail instead.
  const auto no_passphrase = [](char*, int, int, void*) { return -1; };
  return PrivateKey(text ? PEM_read_bio_PUBKEY(text.get(), nullptr, no_passphrase, nullptr) : nullptr);
}

Result<std::string> sign_ed25519(std::string_view seed, std::string_view message) {
  const PrivateKey key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, unsigned_data(seed), seed.size()));
  const CHandle<EVP_MD_CTX, EVP_MD_CTX_free> signer(EVP_MD_CTX_new());
  std::string signature(kEd25519SignatureSize, '\0');
  size_t size = signature.size();
  // The order matters: a null key or context stops the chain before OpenSSL uses it. Ed25519 takes
  // no separate digest, hence the null one, and signs the message in a single call.
  const bool is_signed = key && signer &&
                         EVP_DigestSignInit(signer.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                         EVP_DigestSign(signer.get(), unsigned_buffer(signature), &size,
                                        unsigned_data(message), message.size()) == 1;
  if (!is_signed) return fail("Other error: cannot sign with Ed25519");
  return signature;
}

}  // namespace

std::string native_password_proof(std::string_view password, std::string_view nonce) {
  if (password.empty()) return {};
  const std::string once = digest(Hash::Sha1, password);
  // A server that stores SHA1(SHA1(password)) can compute the same mask, take it off, and hash the
  // result once more to compare.
  return masked(once, digest(Hash::Sha1, scramble_of(nonce) + digest(Hash::Sha1, once)));
}

std::string caching_sha2_proof(std::string_view password, std::string_view nonce) {
  if (password.empty()) return {};
  const std::string once = sha256(password);
  // Here the double hash comes before the nonce, the reverse of the native method. The order is
  // part of the protocol.
  return masked(once, sha256(sha256(once) + scramble_of(nonce)));
}

Result<std::string> encrypt_password(std::string_view password, std::string_view nonce,
                                     std::string_view key_pem) {
  // An empty nonce would make an empty mask, which `masked` cannot repeat.
  if (nonce.empty()) return unexpected_packet();
  const PrivateKey key = read_public_key(key_pem);
  if (!key) return fail("Other error: the server's public key cannot be read");

  const std::string plain = masked(std::string(password) + '\0', scramble_of(nonce));
  const CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> cipher(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::string sealed(EVP_PKEY_size(key.get()), '\0');
  size_t size = sealed.size();
  // OAEP limits the length of the text: a 2048-bit key takes 256 - 42 = 214 bytes, which is a
  // password of 213 and its NUL. A longer one fails here.
  const bool is_sealed =
      cipher && EVP_PKEY_encrypt_init(cipher.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(cipher.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_encrypt(cipher.get(), unsigned_buffer(sealed), &size, unsigned_data(plain), plain.size()) == 1;
  if (!is_sealed) return fail("Other error: the password cannot be encrypted with the server's public key");
  sealed.resize(size);
  return sealed;
}

Result<std::string> parsec_proof(std::string_view password, std::string_view nonce,
                                 std::string_view ext_salt) {
  // The marker byte may stand before the salt. It cannot be mistaken for the algorithm, which must
  // be 'P'.
  if (ext_salt.starts_with(kMoreData)) ext_salt.remove_prefix(1);
  ByteReader reader(ext_salt);
  const uint8_t algorithm = reader.u8();
  const uint8_t doublings = reader.u8();
  if (algorithm != kPbkdf2 || doublings > kParsecMaxDoublings || reader.rest().size() != kParsecSaltSize) {
    return std::unexpected(driver_error("Invalid parsec ext-salt packet received from server"));
  }
  // Each doubling shifts the count once: 0 gives 1024 iterations, 3 gives 8192, and the limit of 9
  // gives 524288.
  const std::string seed =
      pbkdf2(Hash::Sha512, password, reader.rest(), kParsecBaseIterations << doublings, kEd25519KeySize);
  const std::string own_nonce = random_bytes(kParsecNonceSize);
  TRY_ASSIGN(const std::string signature,
             sign_ed25519(seed, std::string(nonce.substr(0, kParsecNonceSize)) + own_nonce));
  // The server needs the client's nonce to rebuild the signed message, so it goes ahead of the
  // signature: 32 + 64 = 96 bytes.
  return own_nonce + signature;
}

}  // namespace glanth::mysql
