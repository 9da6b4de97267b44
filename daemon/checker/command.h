// The `command` and `env_pass` keys, which exec checks and plugins share, and the environment that they give
// a child.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

// The program's path and its arguments. The value is null when the key is absent.
Result<std::vector<std::string>> parse_command(const Value* value);

// Names of environment variables. The value is null when the key is absent.
Result<std::vector<std::string>> parse_env_pass(const Value* value);

// For a program that others than root and this user could change: at every run they would act as the daemon.
// `users` says what runs it. Examines the file, so it blocks.
std::optional<std::string> unsafe_program_warning(const std::string& program, std::string_view users);

// PATH, LANG, TZ, LC_* and the named variables of our own environment, as NAME=value.
std::vector<std::string> child_environment(const std::vector<std::string>& env_pass);

}  // namespace glanth
