/*
 * Computes the client's messages of a SCRAM-SHA-256 login and checks the server's final answer.
 * The state made at the start holds the password, the nonce and the first message, all of which
 * the proof needs again. Deriving the proof also yields the signature expected from the server, so
 * the last step is a comparison that no longer needs the password.
 */
#include "check/scram/scram.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/hash.h"
#include "base/random.h"
#include "runtime/blocking_pool.h"

namespace glanth {
namespace {

// Says that the client uses no channel binding and names no other identity. It opens the first
// message and returns in base64, as "c=biws", in the last.
constexpr std::string_view kNoChannelBinding = "n,,";
// A multiple of 3, so the base64 form is 32 characters without padding.
constexpr size_t kNonceBytes = 24;
constexpr size_t kKeyBytes = 32;

// The nonce is a view into the server's message, which must outlive it. The salt is already
// decoded.
struct Challenge {
  std::string_view nonce;
  std::string salt;
  uint32_t iterations;
};

std::string hmac_sha256(std::string_view key, std::string_view message) {
  return hmac(Hash::Sha256, key, message);
}

// A comma would end the attribute early, and "=" starts an escape. Going through the input once
// keeps the new "=" signs from being escaped again: "a=b,c" becomes "a=3Db=2Cc".
std::string escape_user(std::string_view user) {
  std::string escaped;
  for (const char c : user) {
    if (c == '=') {
      escaped += "=3D";
    } else if (c == ',') {
      escaped += "=2C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<Challenge> parse_challenge(std::string_view server_first) {
  std::optional<std::string_view> nonce;
  std::optional<std::string> salt;
  std::optional<uint32_t> iterations;
  // The order of the attributes does not matter, and the last of a repeated one counts, even if it
  // cannot be decoded and so leaves the value empty.
  for (const std::string_view attribute : split(server_first, ',')) {
    if (attribute.starts_with("r=")) nonce = attribute.substr(2);
    if (attribute.starts_with("s=")) salt = from_base64(attribute.substr(2));
    if (attribute.starts_with("i=")) iterations = parse_signed_integer<uint32_t>(attribute.substr(2));
  }
  if (!nonce || !salt || !iterations) return std::nullopt;
  return Challenge{*nonce, *std::move(salt), *iterations};
}

ScramProof prove(const ScramState& state, std::string_view server_first, const Challenge& challenge) {
  const std::string salted_password =
      pbkdf2(Hash::Sha256, state.password, challenge.salt, challenge.iterations, kKeyBytes);
  const std::string without_proof = fmt::format("c={},r={}", to_base64(kNoChannelBinding), challenge.nonce);
  // The server signs the same three parts, so they must match what was exchanged byte for byte.
  // That is why its message goes in as received, not rebuilt from the parsed fields.
  const std::string auth_message =
      fmt::format("{},{},{}", state.client_first_bare, server_first, without_proof);

  const std::string client_key = hmac_sha256(salted_password, "Client Key");
  // Holds the client signature at first, and the proof after the XOR with the client key. A server
  // that stores only the key's hash can undo the XOR and hash the result to check it.
  std::string proof = hmac_sha256(sha256(client_key), auth_message);
  std::ranges::transform(proof, client_key, proof.begin(), std::bit_xor<char>());

  return {fmt::format("{},p={}", without_proof, to_base64(proof)),
          hmac_sha256(hmac_sha256(salted_password, "Server Key"), auth_message)};
}

}  // namespace

std::string ScramState::client_first() const {
  return std::string(kNoChannelBinding) + client_first_bare;
}

std::string scram_nonce() {
  return to_base64(random_bytes(kNonceBytes));
}

ScramState scram_start(std::string_view user, std::string password, std::string client_nonce) {
  // Built before the nonce is moved into the state below, which would leave it unusable here.
  std::string bare = fmt::format("n={},r={}", escape_user(user), client_nonce);
  return {std::move(password), std::move(client_nonce), std::move(bare)};
}

CheckResult<ScramProof> scram_client_proof(const ScramState& state, std::string_view server_first,
                                           uint32_t min_iterations) {
  const auto challenge = parse_challenge(server_first);
  if (!challenge) return fail_malformed_scram();
  // All the tests come before `prove`, whose cost grows with the iterations that the server chose.
  if (challenge->iterations > kScramMaxIterations) {
    return fail_down("auth: server asks for {} SCRAM iterations, more than {}", challenge->iterations,
                     kScramMaxIterations);
  }
  // The server must add something of its own to the client's nonce: for "abc", "abcXY" passes,
  // while "abc" and "abX" do not.
  const bool extends_nonce =
      challenge->nonce.starts_with(state.client_nonce) && challenge->nonce != state.client_nonce;
  if (challenge->iterations < min_iterations || !extends_nonce) return fail_malformed_scram();
  return prove(state, server_first, *challenge);
}

Task<CheckResult<ScramProof>> scram_derive_proof(ScramState state, std::string server_first,
                                                 uint32_t min_iterations) {
  auto computed = co_await catch_exceptions(
      run_blocking([state = std::move(state), server_first = std::move(server_first), min_iterations] {
        return scram_client_proof(state, server_first, min_iterations);
      }));
  // Only an exception ends here. A refused challenge is a result inside `computed`, and is passed
  // on below.
  if (!computed) co_return fail_error("auth: SCRAM computation failed: {}", computed.error());
  co_return *std::move(computed);
}

CheckResult<> scram_verify_server_final(const ScramProof& proof, std::string_view server_final) {
  for (const std::string_view attribute : split(server_final, ',')) {
    if (!attribute.starts_with("v=")) continue;
    const auto signature = from_base64(attribute.substr(2));
    // A signature that is not base64 is reported as malformed, like a message without one; a
    // decoded one that differs gets its own reason.
    if (!signature) break;
    if (equals_in_constant_time(*signature, proof.server_signature)) return {};
    return fail_down("auth: server signature does not match");
  }
  return fail_malformed_scram();
}

std::unexpected<CheckError> fail_malformed_scram() {
  return fail_down("auth: malformed SCRAM message");
}

}  // namespace glanth
