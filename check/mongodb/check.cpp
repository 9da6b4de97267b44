#include "check/mongodb/check.h"

#include "base/random.h"
#include "check/frame/framing.h"
#include "check/mongodb/commands.h"
#include "check/mongodb/op_msg.h"
#include "check/scram/scram.h"

namespace glanth {
namespace {

constexpr size_t kMaxReplySize = 65536;
constexpr Framing kFraming{
    .frame_size = op_msg_size, .max_frame = kMaxReplySize, .too_large = "reply too large"};

struct MongoConnection {
  Connection connection;
  uint32_t last_request_id = static_cast<uint16_t>(random_u64());
};

// The phase names only a refusal of the command. What goes wrong on the wire is always a failed query.
Task<CheckResult<Document>> mongodb_round_trip(MongoConnection& mongo, std::string_view phase,
                                               std::string command) {
  const uint32_t request_id = ++mongo.last_request_id;
  CO_TRY(co_await mongo.connection.send("query: ", op_msg_request(request_id, command)));
  CO_TRY_ASSIGN(const std::string message, co_await read_frame(mongo.connection, kFraming, "query: "));
  CO_TRY_ASSIGN(Document reply, op_msg_parse_reply(message, request_id));
  CO_TRY(require_command_ok(reply, phase));
  co_return reply;
}

Task<CheckResult<>> authenticate(MongoConnection& mongo, ScramState scram, std::string_view database) {
  CO_TRY_ASSIGN(
      const Document challenge,
      co_await mongodb_round_trip(mongo, "auth", sasl_start_document(scram.client_first(), database)));
  const DocumentValue* conversation_id = challenge.find("conversationId");
  if (!conversation_id) co_return fail_malformed_scram();
  CO_TRY_ASSIGN(const std::string server_first, scram_payload_text(challenge));
  CO_TRY_ASSIGN(const ScramProof proof, co_await scram_derive_proof(std::move(scram), server_first));

  const auto sasl_continue = [&](std::string_view payload) {
    return mongodb_round_trip(mongo, "auth", sasl_continue_document(*conversation_id, payload, database));
  };
  CO_TRY_ASSIGN(const Document outcome, co_await sasl_continue(proof.client_final));
  CO_TRY_ASSIGN(const std::string server_final, scram_payload_text(outcome));
  CO_TRY(scram_verify_server_final(proof, server_final));
  if (outcome.is_true("done")) co_return {};

  // A server that does not know "skipEmptyExchange" wants one more round.
  CO_TRY_ASSIGN(const Document last, co_await sasl_continue(""));
  if (!last.is_true("done")) co_return fail_malformed_scram();
  co_return {};
}

}  // namespace

Task<CheckResult<>> mongodb_check(const Probe& probe, const MongodbOptions& options) {
  std::optional<ScramState> scram;
  if (options.user) {
    CO_TRY_ASSIGN(std::string password,
                  co_await read_mongodb_password(*options.password_file, probe.read_limit()));
    scram = scram_start(*options.user, std::move(password));
  }
  CO_TRY_ASSIGN(Connection connection, co_await timed_connect(probe, options.tls));
  MongoConnection mongo{std::move(connection)};

  CO_TRY_ASSIGN(const Document hello, co_await mongodb_round_trip(mongo, "query", hello_document()));
  if (scram) CO_TRY(co_await authenticate(mongo, *std::move(scram), options.auth_source));
  if (options.role) CO_TRY(require_mongodb_role(hello, *options.role));
  co_return {};
}

}  // namespace glanth
