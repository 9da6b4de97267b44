// The options of the `mongodb` check, and the password that they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/check_error.h"
#include "base/file.h"
#include "base/options.h"
#include "runtime/task.h"
#include "tls/options.h"

namespace glanth {

enum class MongodbRole : uint8_t { Primary, Secondary };

struct MongodbOptions {
  std::optional<std::string> user;
  std::optional<std::string> password_file;  // There exactly when `user` is.
  std::string auth_source;
  std::optional<MongodbRole> role;
  std::optional<TlsOptions> tls;
};

MongodbOptions parse_mongodb_options(OptionReader& reader);

// At check time.
Task<CheckResult<std::string>> read_mongodb_password(std::string path, ReadLimit read_by);

}  // namespace glanth
