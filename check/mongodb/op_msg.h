// OP_MSG, the message of MongoDB's wire protocol that carries one command or its reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/check_error.h"
#include "check/mongodb/bson.h"

namespace glanth {

std::string op_msg_request(uint32_t request_id, std::string_view command);

// The size of the message that begins with these bytes, or how many it takes to tell.
CheckResult<size_t> op_msg_size(std::string_view buffered);

// Takes a whole message, which must answer the request with one body section and nothing else.
CheckResult<Document> op_msg_parse_reply(std::string_view message, uint32_t request_id);

}  // namespace glanth
