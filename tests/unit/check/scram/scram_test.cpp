/*
 * Runs the client's side of a SCRAM login with fixed nonces, so that each message can be compared
 * exactly. `scram_start` gives the first message and the state, the server's challenge turns that
 * state into a proof, and `scram_verify_server_final` checks the server's signature against the
 * proof.
 */
#include "check/scram/scram.h"

#include <gtest/gtest.h>

#include "runtime/loop.h"

namespace glanth {
namespace {

constexpr std::string_view kMalformed = "auth: malformed SCRAM message";

std::string verdict(const auto& result) {
  return result ? "ok" : result.error().text;
}

TEST(Scram, FollowsTheExampleOfRfc7677) {
  const std::string nonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  const ScramState state = scram_start("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(state.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");

  const auto proof =
      Loop().run(scram_derive_proof(state, "r=" + nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->client_final, "c=biws,r=" + nonce + ",p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");

  // An empty `v=` is valid base64 and so a wrong signature, while `!` is malformed. Of two `v` the
  // first counts.
  const std::pair<std::string_view, std::string_view> finals[] = {
      {"v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "ok"},
      {"x,v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=,v=AAAA", "ok"},
      {"v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "auth: server signature does not match"},
      {"v=", "auth: server signature does not match"},
      {"v=!", kMalformed},
      {"e=invalid-proof", kMalformed},
  };
  for (const auto& [message, expected] : finals) {
    EXPECT_EQ(verdict(scram_verify_server_final(*proof, message)), expected) << message;
  }
}

TEST(Scram, EscapesTheUserName) {
  // The `=` is escaped as well, so a typed `=2C` cannot be read back as a comma.
  EXPECT_EQ(scram_start("a,b=2C", "", "N").client_first(), "n,,n=a=2Cb=3D2C,r=N");
}

TEST(Scram, JudgesTheChallenge) {
  // The server's nonce must begin with the client's `abc` and add to it. The last case has a wrong
  // nonce too, but the iteration limit is what it reports.
  const std::pair<std::string_view, std::string_view> challenges[] = {
      {"r=abcd,s=AAAA,i=+4096", "ok"},
      {"i=1,x,m=y,r=abcd,s=,i=4096", "ok"},
      {"r=abcd,s=AAAA,i=4095", kMalformed},
      {"r=abcd,s=AAAA,i=4294967296", kMalformed},
      {"r=abcd,s=AAAA,i=4096,s=!", kMalformed},
      {"r=abc,s=AAAA,i=4096", kMalformed},
      {"r=xabc,s=AAAA,i=4096", kMalformed},
      {"s=AAAA,i=4096", kMalformed},
      {"r=x,s=AAAA,i=1000001", "auth: server asks for 1000001 SCRAM iterations, more than 1000000"},
  };
  for (const auto& [message, expected] : challenges) {
    EXPECT_EQ(verdict(scram_client_proof(scram_start("user", "pencil", "abc"), message)), expected)
        << message;
  }
}

}  // namespace
}  // namespace glanth
