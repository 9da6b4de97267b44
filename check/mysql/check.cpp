/*
 * Runs one MySQL probe from password to verdict: it reads the login, connects, logs in, then
 * converses over the Session. Each step returns early with its own failure, so a query is sent
 * only after an accepted login. `SELECT 1` comes first, and a question about the role follows only
 * when the options name one. The verdict is held until the farewell has been said, so a failed
 * query still ends with a quit.
 */
#include "check/mysql/check.h"

#include "check/database/farewell.h"
#include "check/mysql/login.h"

namespace glanth {
namespace {

using namespace mysql;

constexpr uint16_t kSyntaxError = 1064;

Task<CheckResult<int64_t>> mysql_query_integer(Session& session, std::string_view statement,
                                               std::string_view label) {
  CO_TRY_ASSIGN(const auto row, co_await session.first_row(statement));
  co_return integer_of(row, label);
}

Task<CheckResult<>> expect_primary(Session& session) {
  CO_TRY_ASSIGN(const int64_t read_only,
                co_await mysql_query_integer(session, "SELECT @@global.read_only", "@@global.read_only"));
  if (read_only != 0) co_return fail_down("role is read-only, want primary");
  co_return {};
}

Task<CheckResult<>> expect_replica(Session& session, std::optional<uint64_t> max_lag) {
  auto status = co_await session.first_row("SHOW REPLICA STATUS");
  // Only a syntax error leads to the older spelling; other failures go straight on to the caller.
  // `first_row` clears the code before each query, so one left by an earlier statement cannot
  // cause the retry.
  if (session.server_error_code() == kSyntaxError) status = co_await session.first_row("SHOW SLAVE STATUS");
  CO_TRY_ASSIGN(const auto row, std::move(status));
  co_return mysql_replica_verdict(row, max_lag);
}

Task<CheckResult<>> converse(Session& session, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const int64_t one, co_await mysql_query_integer(session, "SELECT 1", "SELECT 1"));
  if (one != 1) co_return fail_down("query: SELECT 1 answered {}", one);
  if (options.role == DatabaseRole::Primary) co_return co_await expect_primary(session);
  if (options.role == DatabaseRole::Replica) co_return co_await expect_replica(session, options.max_lag);
  co_return {};
}

}  // namespace

Task<CheckResult<>> mysql_check(const Probe& probe, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const SqlLogin login,
                co_await read_sql_login(DatabaseKind::Mysql, options, probe.read_limit()));

  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  Session session(connection);
  CO_TRY(co_await log_in(session, login, probe.target.ip));
  // Sequence 0, because a command starts a new numbering, just as `first_row` does for a query.
  Farewell farewell(connection, encode_packet(0, encode_quit()));
  const CheckResult<> verdict = co_await converse(session, options);
  co_await farewell.say();
  co_return verdict;
}

}  // namespace glanth
