// The client's side of SCRAM-SHA-256 (RFC 5802, RFC 7677), without channel binding. The protocol that carries
// the messages is the caller's:
//
//   send state.client_first()       receive the server-first-message, for `scram_derive_proof`
//   send proof.client_final         receive the server-final-message, for `scram_verify_server_final`
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/check_error.h"
#include "runtime/task.h"

namespace glanth {

// The fewest iterations that a server should ask for (RFC 7677, section 4).
inline constexpr uint32_t kScramMinIterations = 4096;

// Bounds the work that a server can make one check do.
inline constexpr uint32_t kScramMaxIterations = 1'000'000;

struct ScramState {
  std::string password;  // Used as it is, without SASLprep.
  std::string client_nonce;
  std::string client_first_bare;

  std::string client_first() const;
};

struct ScramProof {
  std::string client_final;
  std::string server_signature;  // What a server that knows the password will answer.
};

std::string scram_nonce();

ScramState scram_start(std::string_view user, std::string password, std::string client_nonce = scram_nonce());

// Slow by design. `min_iterations` must not be 0.
CheckResult<ScramProof> scram_client_proof(const ScramState& state, std::string_view server_first,
                                           uint32_t min_iterations = kScramMinIterations);

// `scram_client_proof` on the blocking pool.
Task<CheckResult<ScramProof>> scram_derive_proof(ScramState state, std::string server_first,
                                                 uint32_t min_iterations = kScramMinIterations);

CheckResult<> scram_verify_server_final(const ScramProof& proof, std::string_view server_final);

std::unexpected<CheckError> fail_malformed_scram();

}  // namespace glanth
