/*
 * Carries a session from the server's greeting to its OK packet, with an upgrade to TLS in between
 * when the login asks for it. The first proof goes out with the login packet; the server may then
 * switch to another method once, and `complete` finishes whatever that method still needs. Error
 * packets never reach the tests here, because `Session::receive` has already made them failures.
 * The session numbers the packets in both directions, so the sends and receives must keep the
 * protocol's order.
 */
#include "check/mysql/login.h"

#include "base/utf8.h"
#include "check/mysql/proofs.h"
#include "runtime/blocking_pool.h"

namespace glanth::mysql {
namespace {

constexpr std::string_view kNativePassword = "mysql_native_password";
constexpr std::string_view kCachingSha2 = "caching_sha2_password";
constexpr std::string_view kParsec = "parsec";

constexpr std::string_view kFoundInCache = "\x01\x03";
constexpr std::string_view kPasswordNeeded = "\x01\x04";
constexpr std::string_view kRequestPublicKey = "\x02";

// Parsec opens with an empty packet, which asks for the salt.
Result<std::string> first_proof(const Challenge& challenge, std::string_view password) {
  const auto& [method, nonce] = challenge;
  if (method == kNativePassword) return native_password_proof(password, nonce);
  if (method == kCachingSha2) return caching_sha2_proof(password, nonce);
  if (method == kParsec) return std::string();
  // `parse_auth_switch` gives this name also to a switch that carries no method at all, so such a
  // server ends here and not at the unknown plugin.
  if (method == "mysql_old_password") {
    return std::unexpected(driver_error("`mysql_old_password` plugin is insecure and disabled by default"));
  }
  if (method == "mysql_clear_password") {
    return std::unexpected(driver_error("mysql_clear_password must be enabled on the client side"));
  }
  return std::unexpected(
      driver_error(fmt::format("Unknown authentication plugin `{}'.", utf8_lossy(method))));
}

Task<CheckResult<std::string>> ask(Session& session, std::string payload) {
  CO_TRY(co_await session.send(payload));
  co_return co_await session.receive();
}

Task<CheckResult<std::string>> send_whole_password(Session& session, const SqlLogin& login,
                                                   std::string_view nonce) {
  // Inside TLS the password goes as it is, closed by a NUL. Without TLS the server is first asked
  // for its RSA key, and the password goes out encrypted.
  if (login.tls) co_return co_await ask(session, login.password + '\0');
  CO_TRY_ASSIGN(const std::string key, co_await ask(session, std::string(kRequestPublicKey)));
  if (!key.starts_with(kMoreData)) co_return session.failure(unexpected_packet().error());
  CO_TRY_ASSIGN(std::string sealed, session.decoded(encrypt_password(login.password, nonce, key.substr(1))));
  co_return co_await ask(session, std::move(sealed));
}

// Carries the method on from the server's reply to its first proof, and gives the server's last word.
Task<CheckResult<std::string>> complete(Session& session, const SqlLogin& login, const Challenge& challenge,
                                        std::string reply) {
  // This marker is not the last word: the OK packet follows it without another request, so one
  // more receive is needed.
  if (challenge.method == kCachingSha2 && reply == kFoundInCache) co_return co_await session.receive();
  if (challenge.method == kCachingSha2 && reply == kPasswordNeeded) {
    co_return co_await send_whole_password(session, login, challenge.nonce);
  }
  if (challenge.method != kParsec) co_return reply;
  // Deriving the key is slow, so it runs on the blocking pool. The lambda holds its own copies of
  // the password, nonce and salt, and refers to nothing in this coroutine.
  auto derive = [password = login.password, nonce = challenge.nonce, salt = std::move(reply)] {
    return parsec_proof(password, nonce, salt);
  };
  CO_TRY_ASSIGN(std::string proof, session.decoded(co_await run_blocking(std::move(derive))));
  co_return co_await ask(session, std::move(proof));
}

Task<CheckResult<>> upgrade(Session& session, const Greeting& greeting, const ClientConfig& tls,
                            IpAddress server) {
  if (!greeting.offers_tls()) co_return fail_down("tls: server does not support TLS");
  CO_TRY(co_await session.send(encode_tls_request(greeting)));
  co_return co_await session.start_tls(tls, server);
}

}  // namespace

Task<CheckResult<>> log_in(Session& session, const SqlLogin& login, IpAddress server) {
  CO_TRY_ASSIGN(const std::string hello, co_await session.receive());
  CO_TRY_ASSIGN(const Greeting greeting, session.decoded(parse_greeting(hello)));
  // The upgrade must come before any proof is sent. It also uses up a sequence number: the
  // greeting is 0, the TLS request 1 and the login 2, while without TLS the login is 1.
  if (login.tls) CO_TRY(co_await upgrade(session, greeting, *login.tls, server));

  // The greeting names the server's default, which need not be this user's method. The server will say.
  Challenge challenge = greeting.challenge;
  // A default of parsec or of an unknown plugin thus does not fail the login at once. The native
  // proof is sent, and the server can answer with a switch.
  if (challenge.method != kCachingSha2) challenge.method = kNativePassword;
  CO_TRY_ASSIGN(std::string proof, session.decoded(first_proof(challenge, login.password)));
  const Security security = login.tls ? Security::Tls : Security::Plain;
  CO_TRY_ASSIGN(std::string reply,
                co_await ask(session, encode_login(greeting, security, login.user, challenge.method, proof)));

  if (reply.starts_with(kAuthSwitch)) {
    // The switch replaces the nonce as well as the method. Both the new proof and `complete` must
    // use this challenge, since a proof over the greeting's nonce would not match.
    CO_TRY_ASSIGN(challenge, session.decoded(parse_auth_switch(reply)));
    CO_TRY_ASSIGN(proof, session.decoded(first_proof(challenge, login.password)));
    CO_TRY_ASSIGN(reply, co_await ask(session, proof));
  }
  CO_TRY_ASSIGN(reply, co_await complete(session, login, challenge, std::move(reply)));
  if (!reply.starts_with(kOk)) co_return session.failure(unexpected_packet().error());
  session.end_login();
  co_return {};
}

}  // namespace glanth::mysql
