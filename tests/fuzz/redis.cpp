// The replies of a Redis server.
#include "check/redis/resp.h"
#include "check/redis/verdict.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  using namespace redis;
  constexpr std::string_view kPassword = "secret";
  for (auto reply = resp_parse(input); reply && *reply; reply = resp_parse(input)) {
    for (const auto& verdict :
         {judge_auth(**reply, kPassword), judge_ping(**reply, kPassword), judge_info(**reply, 10, kPassword),
          judge_role(**reply, DatabaseRole::Primary, kPassword),
          judge_role(**reply, DatabaseRole::Replica, kPassword)}) {
      require(verdict || !verdict.error().text.contains(kPassword));
    }
  }
}

}  // namespace glanth
