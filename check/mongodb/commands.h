// The commands of a MongoDB check, as BSON documents, and what their replies mean.
#pragma once

#include <string>
#include <string_view>

#include "base/check_error.h"
#include "check/mongodb/bson.h"
#include "check/mongodb/options.h"

namespace glanth {

std::string hello_document();

std::string sasl_start_document(std::string_view payload, std::string_view database);

std::string sasl_continue_document(const DocumentValue& conversation_id, std::string_view payload,
                                   std::string_view database);

// A refusal reads "{phase}: {codeName}: {errmsg}".
CheckResult<> require_command_ok(const Document& reply, std::string_view phase);

CheckResult<std::string> scram_payload_text(const Document& reply);

// A standalone server and a router take writes too, so both pass as a primary.
CheckResult<> require_mongodb_role(const Document& hello, MongodbRole wanted);

}  // namespace glanth
