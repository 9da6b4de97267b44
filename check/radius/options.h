// The options of the `radius` check, and the files that they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/check_error.h"
#include "base/file.h"
#include "base/options.h"
#include "runtime/task.h"

namespace glanth {

// Decides which answer counts as up. The request is the same for both.
enum class RadiusApplication : uint8_t { Auth, Acct };

struct RadiusOptions {
  std::string secret_file;
  std::string nas_identifier;
  std::optional<std::string> user;  // There exactly for an Access-Request, like `password_file`.
  std::optional<std::string> password_file;
  RadiusApplication application = RadiusApplication::Auth;
  bool reject_is_up = false;
  bool require_message_authenticator = false;
};

RadiusOptions parse_radius_options(OptionReader& reader);

// At check time. The secret need not be text.
Task<CheckResult<std::string>> read_radius_secret(std::string path, ReadLimit read_by);
Task<CheckResult<std::string>> read_radius_password(std::string path, ReadLimit read_by);

}  // namespace glanth
