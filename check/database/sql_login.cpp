#include "check/database/sql_login.h"

#include "check/frame/secret_file.h"

namespace glanth {

CheckResult<SqlLogin> read_sql_login(DatabaseKind kind, const DatabaseOptions& options) {
  SqlLogin login{.user = *options.user};
  TRY_ASSIGN(login.password, read_password_if_set(options.password_file));
  if (kind == DatabaseKind::Pgsql) TRY(refuse_nul_in_password(login.password));
  if (options.tls) {
    TRY_ASSIGN(login.tls, build_client_config(*options.tls));
  }
  return login;
}

}  // namespace glanth
