// The replies of a Redis server.
#include "check/redis/resp.h"
#include "check/redis/verdict.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

using namespace redis;

// Whatever the pieces in which a reply arrives, the parser reads it as it would all at once.
void require_same_in_pieces(std::string_view input) {
  RespParser parser;
  for (size_t size = 0; size < input.size();) {
    size = std::min(input.size(), size + 1 + size / 8);
    std::string_view whole = input.substr(0, size);
    const auto at_once = resp_parse(whole);
    const auto in_pieces = parser.parse(input.substr(0, size));
    require(at_once == in_pieces);
    if (!in_pieces || *in_pieces) {
      require(!in_pieces || whole.size() == size - parser.taken());
      return;
    }
  }
}

}  // namespace

void fuzz(std::string_view input) {
  constexpr std::string_view kPassword = "secret";
  require_same_in_pieces(input);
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
