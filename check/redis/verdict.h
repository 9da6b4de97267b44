// What the replies of a Redis server say about its health. A server may echo the password, so every text of
// its own is masked before it enters a reason.
#pragma once

#include "base/check_error.h"
#include "check/database/options.h"
#include "check/redis/resp.h"

namespace glanth::redis {

CheckResult<> judge_auth(const RespReply& reply, std::string_view password);
CheckResult<> judge_ping(const RespReply& reply, std::string_view password);
CheckResult<> judge_role(const RespReply& reply, DatabaseRole wanted, std::string_view password);
CheckResult<> judge_info(const RespReply& reply, uint64_t max_lag, std::string_view password);

}  // namespace glanth::redis
