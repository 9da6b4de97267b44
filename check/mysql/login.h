// From a MySQL server's greeting to its acceptance of the user.
#pragma once

#include "check/mysql/session.h"

namespace glanth::mysql {

Task<CheckResult<>> log_in(Session& session, const SqlLogin& login, IpAddress server);

}  // namespace glanth::mysql
