// What an SQL check logs in with, read from the files that its options name.
#pragma once

#include <optional>
#include <string>

#include "base/check_error.h"
#include "base/file.h"
#include "check/database/options.h"
#include "runtime/task.h"
#include "tls/client_config.h"

namespace glanth {

struct SqlLogin {
  std::string user;
  std::string password;
  std::optional<ClientConfig> tls;  // If it is there, nothing about the user is sent without it.
};

// The caller's options outlive the read.
Task<CheckResult<SqlLogin>> read_sql_login(DatabaseKind kind, const DatabaseOptions& options,
                                           ReadLimit read_by);

}  // namespace glanth
