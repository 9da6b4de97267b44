/*
 * Logs in to a PostgreSQL server, runs `SELECT 1` and, where a role is asked for, a second query
 * that tests it. The login is read before the TCP connection is opened, and a failed step ends the
 * check at once, so a query is sent only after a login that succeeded. One `Session` carries the
 * whole exchange. The verdict is settled before the goodbye is said, and returned after it.
 */
#include "check/pgsql/check.h"

#include "check/database/farewell.h"
#include "check/database/lag.h"
#include "check/pgsql/login.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

using namespace pgsql;

constexpr Duration kFarewellLimit = 100ms;

// After a restart the received position falls back to the start of its segment, behind the replayed one.
constexpr std::string_view kReplicaQuery =
    "SELECT pg_is_in_recovery(), EXISTS (SELECT 1 FROM pg_stat_wal_receiver), "
    "CASE WHEN pg_last_wal_receive_lsn() <= pg_last_wal_replay_lsn() THEN 0 "
    "ELSE EXTRACT(EPOCH FROM now() - pg_last_xact_replay_timestamp()) END::float8";

Task<CheckResult<>> expect_primary(Session& session) {
  CO_TRY_ASSIGN(const Row row, co_await session.query_one("SELECT pg_is_in_recovery()"));
  CO_TRY_ASSIGN(const bool in_recovery, session.decoded(row.boolean(0)));
  if (in_recovery) co_return fail_down("role is standby, want primary");
  co_return {};
}

// All three columns are decoded before the role is judged, so a column of another type is reported
// first. Only the lag may be NULL, for instance while no transaction has been replayed yet.
Task<CheckResult<>> expect_replica(Session& session, std::optional<uint64_t> max_lag) {
  CO_TRY_ASSIGN(const Row row, co_await session.query_one(kReplicaQuery));
  CO_TRY_ASSIGN(const bool in_recovery, session.decoded(row.boolean(0)));
  CO_TRY_ASSIGN(const bool has_receiver, session.decoded(row.boolean(1)));
  CO_TRY_ASSIGN(const auto lag, session.decoded(row.optional_real(2)));
  if (!in_recovery) co_return fail_down("role is primary, want replica");
  // Must come before the lag: a replica that lost its primary but has replayed all it received
  // gets a lag of 0 from the query, and would pass on that alone.
  if (!has_receiver) co_return fail_down("replication: no WAL receiver");
  co_return max_lag ? lag_verdict(lag, *max_lag) : CheckResult<>();
}

Task<CheckResult<>> converse(Session& session, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const Row row, co_await session.query_one("SELECT 1"));
  CO_TRY_ASSIGN(const int32_t one, session.decoded(row.integer(0)));
  if (one != 1) co_return fail_down("query: SELECT 1 answered {}", one);
  if (options.role == DatabaseRole::Primary) co_return co_await expect_primary(session);
  if (options.role == DatabaseRole::Replica) co_return co_await expect_replica(session, options.max_lag);
  co_return {};
}

}  // namespace

Task<CheckResult<>> pgsql_check(const Probe& probe, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const SqlLogin login,
                co_await read_sql_login(DatabaseKind::Pgsql, options, probe.read_limit()));

  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  Session session(connection);
  CO_TRY(co_await log_in(session, login, *options.database, probe.target.ip));
  Farewell farewell(connection, encode_terminate());
  const CheckResult<> verdict = co_await converse(session, options);
  // The result of the goodbye is dropped, so a server that is slow to take it costs a short wait
  // but leaves the verdict as it is.
  co_await with_timeout(kFarewellLimit, farewell.say());
  co_return verdict;
}

}  // namespace glanth
