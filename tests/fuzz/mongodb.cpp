// The replies of a MongoDB server: OP_MSG, the BSON in it, and the SCRAM messages in that.
#include "check/mongodb/commands.h"
#include "check/mongodb/op_msg.h"
#include "check/scram/scram.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

void judge(const Document& reply) {
  std::ignore = require_command_ok(reply, "query");
  std::ignore = require_mongodb_role(reply, MongodbRole::Primary);
  std::ignore = require_mongodb_role(reply, MongodbRole::Secondary);
  if (const auto payload = scram_payload_text(reply)) {
    std::ignore = scram_client_proof(scram_start("user", "secret", "nonce"), *payload, /*min_iterations=*/1);
    std::ignore = scram_verify_server_final({.server_signature = "signature"}, *payload);
  }
}

}  // namespace

void fuzz(std::string_view input) {
  if (const auto document = bson_read(input)) judge(*document);
  while (const auto frame = take_frame(input, op_msg_size)) {
    if (const auto reply = op_msg_parse_reply(*frame, /*request_id=*/1)) judge(*reply);
  }
}

}  // namespace glanth
