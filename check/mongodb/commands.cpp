#include "check/mongodb/commands.h"

#include "base/overloaded.h"
#include "base/utf8.h"
#include "check/scram/scram.h"

namespace glanth {
namespace {

// Servers use an Int32. A kind that the writer lacks goes back as 0.
void echo_conversation_id(BsonWriter& command, const DocumentValue& id) {
  constexpr std::string_view kName = "conversationId";
  std::visit(Overloaded{
                 [&](int32_t number) { command.int32(kName, number); },
                 [&](int64_t number) { command.int64(kName, number); },
                 [&](bool flag) { command.boolean(kName, flag); },
                 [&](const std::string& text) { command.string(kName, text); },
                 [&](const BsonBinary& binary) { command.binary(kName, binary.bytes); },
                 [&](const auto&) { command.int32(kName, 0); },
             },
             id);
}

template <typename T>
bool is_ok_as(const Document& reply) {
  const T* ok = reply.get<T>("ok");
  return ok && *ok != T{};
}

bool is_ok(const Document& reply) {
  return is_ok_as<double>(reply) || is_ok_as<int32_t>(reply) || is_ok_as<int64_t>(reply) ||
         is_ok_as<bool>(reply);
}

std::string_view text_or_empty(const Document& document, std::string_view name) {
  const auto* text = document.get<std::string>(name);
  return text ? *text : std::string_view();
}

std::string_view mongodb_role(const Document& hello) {
  if (hello.is_true("arbiterOnly")) return "arbiter";
  if (text_or_empty(hello, "msg") == "isdbgrid") return "mongos";
  if (hello.is_true("isWritablePrimary")) return hello.find("setName") ? "primary" : "standalone";
  return hello.is_true("secondary") ? "secondary" : "unknown";
}

}  // namespace

std::string hello_document() {
  return BsonWriter().int32("hello", 1).string("$db", "admin").finish();
}

std::string sasl_start_document(std::string_view payload, std::string_view database) {
  return BsonWriter()
      .int32("saslStart", 1)
      .string("mechanism", "SCRAM-SHA-256")
      .binary("payload", payload)
      .int32("autoAuthorize", 1)
      .document("options", BsonWriter().boolean("skipEmptyExchange", true))
      .string("$db", database)
      .finish();
}

std::string sasl_continue_document(const DocumentValue& conversation_id, std::string_view payload,
                                   std::string_view database) {
  BsonWriter command;
  command.int32("saslContinue", 1);
  echo_conversation_id(command, conversation_id);
  return command.binary("payload", payload).string("$db", database).finish();
}

CheckResult<> require_command_ok(const Document& reply, std::string_view phase) {
  if (is_ok(reply)) return {};
  const std::string_view code_name = text_or_empty(reply, "codeName");
  return fail_down("{}: {}: {}", phase, code_name.empty() ? "Error" : code_name,
                   text_or_empty(reply, "errmsg"));
}

CheckResult<std::string> scram_payload_text(const Document& reply) {
  const auto* payload = reply.get<BsonBinary>("payload");
  if (!payload || !is_valid_utf8(payload->bytes)) return fail_malformed_scram();
  return payload->bytes;
}

CheckResult<> require_mongodb_role(const Document& hello, MongodbRole wanted) {
  const std::string_view role = mongodb_role(hello);
  const std::string_view wanted_name = wanted == MongodbRole::Primary ? "primary" : "secondary";
  if (role == wanted_name) return {};
  if (wanted == MongodbRole::Primary && (role == "standalone" || role == "mongos")) return {};
  return fail_down("role is {}, want {}", role, wanted_name);
}

}  // namespace glanth
