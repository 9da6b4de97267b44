/*
 * Runs the Redis check as one conversation on one connection, with each command sent only after
 * the reply to the one before has been accepted. Replies gather in the connection's buffer, where
 * a parser picks up after each read, and the verdict functions turn them into a result. The first
 * failure ends the conversation.
 */
#include "check/redis/check.h"

#include "check/frame/connection.h"
#include "check/frame/secret_file.h"
#include "check/redis/verdict.h"

namespace glanth {
namespace {

using namespace redis;

// 2 MiB, for all that is buffered while one reply is incomplete.
constexpr size_t kMaxReplySize = 2 << 20;

// Nothing can complete a reply but a line feed.
Task<CheckResult<>> read_past_line_feed(Connection& connection, std::string_view prefix) {
  while (true) {
    // Only bytes after this mark are searched, since the parser has already seen the earlier ones.
    // A line feed inside a bulk string also ends the wait; the parser then just asks for more.
    const size_t known = connection.buffered().size();
    if (known >= kMaxReplySize) co_return fail_down("{}invalid reply: reply too long", prefix);
    CO_TRY_ASSIGN(const size_t count, in_phase(prefix, co_await connection.fill(kMaxReplySize - known)));
    if (count == 0) co_return fail_down("{}connection closed", prefix);
    if (connection.buffered().substr(known).contains('\n')) co_return {};
  }
}

Task<CheckResult<RespReply>> redis_read_reply(Connection& connection, std::vector<std::string_view> command,
                                              std::string_view prefix = "query: ") {
  CO_TRY(co_await connection.send(prefix, resp_encode(command)));
  RespParser parser;
  while (true) {
    auto reply = parser.parse(connection.buffered());
    if (!reply) co_return fail_down("{}invalid reply: {}", prefix, reply.error());
    if (*reply) {
      // Not before the reply is whole: the parser's positions count from the front of the buffer,
      // so removing bytes earlier would shift them.
      connection.take(parser.taken());
      co_return **std::move(reply);
    }
    // Each read brings a parse, which may build a thousand elements: the others on the loop go first.
    if (connection.buffered().size() >= Connection::kReadSize) co_await yield();
    CO_TRY(co_await read_past_line_feed(connection, prefix));
  }
}

Task<CheckResult<>> authenticate(Connection& connection, const DatabaseOptions& options,
                                 std::string_view password) {
  std::vector<std::string_view> command{"AUTH"};
  // With a user, AUTH takes two arguments, the user first; otherwise the password alone.
  if (options.user) command.emplace_back(*options.user);
  command.push_back(password);
  CO_TRY_ASSIGN(const RespReply reply, co_await redis_read_reply(connection, command, "auth: "));
  co_return judge_auth(reply, password);
}

// AUTH has to come first, as a server that wants a password refuses the other commands until then.
// INFO is reached only when both a role and a lag are asked for.
Task<CheckResult<>> converse(Connection& connection, const DatabaseOptions& options,
                             std::string_view password) {
  if (options.password_file) CO_TRY(co_await authenticate(connection, options, password));

  CO_TRY_ASSIGN(const RespReply pong, co_await redis_read_reply(connection, {"PING"}));
  CO_TRY(judge_ping(pong, password));
  if (!options.role) co_return {};

  CO_TRY_ASSIGN(const RespReply role, co_await redis_read_reply(connection, {"ROLE"}));
  CO_TRY(judge_role(role, *options.role, password));
  if (!options.max_lag) co_return {};

  CO_TRY_ASSIGN(const RespReply info, co_await redis_read_reply(connection, {"INFO", "replication"}));
  co_return judge_info(info, *options.max_lag, password);
}

}  // namespace

Task<CheckResult<>> redis_check(const Probe& probe, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const std::string password,
                co_await read_password_if_set(options.password_file, probe.read_limit()));
  CO_TRY_ASSIGN(Connection connection, co_await timed_connect(probe, options.tls));
  // Kept rather than returned at once, so that the connection is shut down after a failed verdict
  // as well.
  const CheckResult<> verdict = co_await converse(connection, options, password);
  co_await connection.stream().shut_down();
  co_return verdict;
}

}  // namespace glanth
