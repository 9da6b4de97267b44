// All that a MySQL or a PostgreSQL server sends, from the login to the rows of a query.
#include <sys/socket.h>

#include "check/database/lag.h"
#include "check/mysql/login.h"
#include "check/pgsql/login.h"
#include "runtime/loop.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

// Both clients log in with this over a socket pair whose other end already holds the server's
// bytes, so those never depend on what the client sends.
const SqlLogin kLogin{.user = "user", .password = "secret"};

Task<CheckResult<>> ask_mysql(Connection connection) {
  mysql::Session session(connection);
  // A failure ends the coroutine here, so only input that passes the login reaches the query.
  CO_TRY(co_await mysql::log_in(session, kLogin, IpAddress()));
  CO_TRY_ASSIGN(const auto row, co_await session.first_row("SELECT"));
  std::ignore = mysql::integer_of(row, "SELECT");
  co_return mysql::mysql_replica_verdict(row, 10);
}

Task<CheckResult<>> ask_pgsql(Connection connection) {
  pgsql::Session session(connection);
  CO_TRY(co_await pgsql::log_in(session, kLogin, "database", IpAddress()));
  CO_TRY_ASSIGN(const pgsql::Row row, co_await session.query_one("SELECT"));
  std::ignore = row.integer(0);
  std::ignore = row.boolean(1);
  CO_TRY_ASSIGN(const auto lag, session.decoded(row.optional_real(2)));
  co_return lag_verdict(lag, 10);
}

}  // namespace

void fuzz(std::string_view input) {
  static Loop loop;
  for (const auto ask : {ask_mysql, ask_pgsql}) {
    std::array<int, 2> ends{};
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()) == 0);
    // Lives until the round ends, so the client's writes still find an open peer, though nothing
    // reads them.
    const Fd server(ends[0]);
    // A short count passes, as the nonblocking socket may take only part of a large input.
    require(::send(server.get(), input.data(), input.size(), 0) >= 0);
    ::shutdown(server.get(), SHUT_WR);
    // With the server's writing side shut, the client reads end of stream after the last byte
    // rather than waiting for more.
    std::ignore = loop.run(ask(Connection(Stream(AsyncFd(Fd(ends[1]))))));
  }
}

}  // namespace glanth
