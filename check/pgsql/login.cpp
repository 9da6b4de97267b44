/*
 * Takes a new PostgreSQL connection through TLS, if configured, then the start-up message and
 * authentication, up to the server's ReadyForQuery. The server picks the method in its answer to
 * the start-up message, and `authenticate` branches on it. Each later message to the server goes
 * through `ask`, which sends and then expects one authentication request, so the two sides
 * strictly alternate. SCRAM needs two such rounds of its own before the closing Ok that cleartext
 * and MD5 wait for as well.
 */
#include "check/pgsql/login.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/bytes.h"
#include "check/scram/scram.h"

namespace glanth::pgsql {
namespace {

enum class Step : uint32_t {  // NOLINT(performance-enum-size): a server may send any code.
  Ok = 0,
  CleartextPassword = 3,
  Md5Password = 5,
  Sasl = 10,
  SaslContinue = 11,
  SaslFinal = 12,
};

struct AuthRequest {
  Step step;
  std::string data;
};

constexpr std::string_view kScramMechanism = "SCRAM-SHA-256";

// The server's `scram_iterations` may be set as low as this.
constexpr uint32_t kFewestIterations = 1;

Task<CheckResult<AuthRequest>> ask(Session& session, std::string bytes) {
  CO_TRY(co_await session.write(std::move(bytes)));
  CO_TRY_ASSIGN(const Message message, co_await session.receive());
  ByteReader reader(message.body);
  // The cast is defined for every number, since the enum has a fixed underlying type. The code
  // means something only if the test below passes, which also turns away a body of fewer than four
  // bytes.
  const auto step = static_cast<Step>(reader.u32());
  if (message.type != MessageType::Authentication || !reader.ok()) {
    co_return session.failure(kUnexpectedMessage);
  }
  co_return AuthRequest{step, std::string(reader.rest())};
}

Task<CheckResult<std::string>> ask_for(Step wanted, Session& session, std::string bytes) {
  CO_TRY_ASSIGN(AuthRequest request, co_await ask(session, std::move(bytes)));
  if (request.step != wanted) co_return session.failure(kUnexpectedMessage);
  co_return std::move(request.data);
}

// A server that skips its own proof is refused like one whose proof is wrong.
Task<CheckResult<>> prove_by_scram(Session& session, const SqlLogin& login, std::string_view mechanisms) {
  // The list holds names that each end in a zero byte, with an empty name at its end. Whole names
  // are compared, so a server that offers nothing but SCRAM-SHA-256-PLUS is refused here.
  if (std::ranges::count(split(mechanisms, '\0'), kScramMechanism) == 0) {
    co_return session.failure("authentication error: unsupported SASL mechanism");
  }
  // The server takes the user from the start-up message.
  const ScramState state = scram_start("", login.password);
  CO_TRY_ASSIGN(std::string server_first,
                co_await ask_for(Step::SaslContinue, session,
                                 encode_sasl_start(kScramMechanism, state.client_first())));
  CO_TRY_ASSIGN(const ScramProof proof,
                co_await scram_derive_proof(state, std::move(server_first), kFewestIterations));
  CO_TRY_ASSIGN(const std::string server_final,
                co_await ask_for(Step::SaslFinal, session, encode_sasl_response(proof.client_final)));
  co_return scram_verify_server_final(proof, server_final);
}

Task<CheckResult<>> authenticate(Session& session, const SqlLogin& login, AuthRequest request) {
  // `data` refers into `request`, which is taken by value and so lives in the coroutine's frame.
  // The view that goes to `prove_by_scram` stays valid while that is suspended.
  const auto& [step, data] = request;
  if (step == Step::Ok) co_return {};
  if (step != Step::CleartextPassword && step != Step::Md5Password && step != Step::Sasl) {
    co_return session.failure("authentication error: unsupported authentication method");
  }
  // Tested only now, after Ok has returned above, so that a server which asks for no password can
  // be checked without one.
  if (login.password.empty()) co_return session.failure("invalid configuration: password missing");

  // Stays empty after SASL, where the client's final message has already gone out. The last
  // `ask_for` then has nothing to send and only waits for the Ok.
  std::string last_words;
  if (step == Step::CleartextPassword) last_words = encode_password(login.password);
  if (step == Step::Md5Password) last_words = encode_md5_password(login.user, login.password, data);
  if (step == Step::Sasl) CO_TRY(co_await prove_by_scram(session, login, data));
  CO_TRY(co_await ask_for(Step::Ok, session, std::move(last_words)));
  co_return {};
}

Task<CheckResult<>> upgrade(Session& session, const ClientConfig& tls, IpAddress server) {
  CO_TRY(co_await session.write(encode_tls_request()));
  // The answer is one bare byte without the usual header, so `receive` cannot read it. Anything
  // but "S" ends the check: there is no fallback to an unencrypted login.
  CO_TRY_ASSIGN(const std::string answer, co_await session.read_exactly(1));
  if (answer != "S") co_return fail_down("tls: server does not support TLS");
  co_return co_await session.start_tls(tls, server);
}

}  // namespace

Task<CheckResult<>> log_in(Session& session, const SqlLogin& login, std::string_view database,
                           IpAddress server) {
  // TLS comes before the start-up message, so that the user and the database name already travel
  // encrypted.
  if (login.tls) CO_TRY(co_await upgrade(session, *login.tls, server));
  CO_TRY_ASSIGN(AuthRequest request, co_await ask(session, encode_startup(login.user, database)));
  CO_TRY(co_await authenticate(session, login, std::move(request)));
  // The parameter reports that a server sends at this point are dropped inside `receive`. That
  // leaves the backend's key data, which is not used, before ReadyForQuery.
  while (true) {
    CO_TRY_ASSIGN(const Message message, co_await session.receive());
    if (message.type == MessageType::ReadyForQuery) break;
    if (message.type != MessageType::BackendKeyData) co_return session.failure(kUnexpectedMessage);
  }
  session.end_login();
  co_return {};
}

}  // namespace glanth::pgsql
