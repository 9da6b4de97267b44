// From a new PostgreSQL connection to a server that is ready for a query.
#pragma once

#include "check/database/sql_login.h"
#include "check/pgsql/session.h"

namespace glanth::pgsql {

Task<CheckResult<>> log_in(Session& session, const SqlLogin& login, std::string_view database,
                           IpAddress server);

}  // namespace glanth::pgsql
