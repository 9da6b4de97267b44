/*
 * Gathers the user, password and TLS configuration for an SQL login, stopping at the first
 * failure.
 */
#include "check/database/sql_login.h"

#include "check/frame/secret_file.h"

namespace glanth {

Task<CheckResult<SqlLogin>> read_sql_login(DatabaseKind kind, const DatabaseOptions& options,
                                           ReadLimit read_by) {
  // The user must be set, as option parsing requires for MySQL and PostgreSQL.
  SqlLogin login{.user = *options.user};
  CO_TRY_ASSIGN(login.password, co_await read_password_if_set(options.password_file, read_by));
  if (kind == DatabaseKind::Pgsql) CO_TRY(refuse_nul_in_password(login.password));
  if (options.tls) {
    CO_TRY_ASSIGN(login.tls, co_await build_client_config(*options.tls, {}, read_by));
  }
  co_return login;
}

}  // namespace glanth
