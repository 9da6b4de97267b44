// From a MySQL server's greeting to its acceptance of the user.
#pragma once

#include "check/database/sql_login.h"
#include "check/mysql/session.h"

namespace glanth::mysql {

Task<CheckResult<>> log_in(Session& session, const SqlLogin& login, IpAddress server);

}  // namespace glanth::mysql
