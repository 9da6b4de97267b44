// The options of the `amqp` check, and the password that they name.
#pragma once

#include <optional>
#include <string>

#include "base/check_error.h"
#include "base/file.h"
#include "base/options.h"
#include "runtime/task.h"
#include "tls/options.h"

namespace glanth {

struct AmqpOptions {
  std::string user;
  std::string password_file;
  std::string vhost;
  std::optional<TlsOptions> tls;
};

AmqpOptions parse_amqp_options(OptionReader& reader);

// At check time, by the rules of validation: the file may have changed since.
Task<CheckResult<std::string>> read_amqp_password(const AmqpOptions& options, ReadLimit read_by);

}  // namespace glanth
