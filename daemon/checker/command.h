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

// Warnings of a configuration, and remarks on what glanth cannot judge, which are logged as information.
struct ConfigWarnings {
  std::vector<std::string> warnings;
  std::vector<std::string> remarks;
};

// Adds what others than root and this user could change of a program, the directories and links that lead
// to it included: at every run they would act as the daemon. An owner that the user namespace does not map
// may be root or anyone, so it is only remarked on. `users` says what runs it. Examines the file and its
// path, so it blocks, for a few seconds at most; a program that cannot be examined in time is warned of.
void examine_program(const std::string& program, std::string_view users, ConfigWarnings& found);

// Begins the looks of `examine_program` without a wait, so that those at several programs hang together.
void start_examining_program(const std::string& program);

// PATH, LANG, TZ, LC_* and the named variables of our own environment, as NAME=value.
std::vector<std::string> child_environment(const std::vector<std::string>& env_pass);

}  // namespace glanth
