// The `command` and `env_pass` keys, which exec checks and plugins share, and the environment that they give
// a child.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path_lookup.h"
#include "base/result.h"
#include "base/value.h"
#include "runtime/file_look.h"

namespace glanth {

// The program's path and its arguments. The value is null when the key is absent.
Result<std::vector<std::string>> parse_command(const Value* value);

// Begins the look that `parse_command` waits for at the program, with no wait; `parse_command` takes what it
// found while it is held.
HeldLooks start_command_look(const Value* value);

// Names of environment variables. The value is null when the key is absent.
Result<std::vector<std::string>> parse_env_pass(const Value* value);

// Warnings of a configuration, and remarks on what glanth cannot judge, which are logged as information.
struct ConfigWarnings {
  std::vector<std::string> warnings;
  std::vector<std::string> remarks;
};

// A program as the load finds it: the path that leads to it, and the program itself.
struct ProgramFound {
  IoResult<std::vector<LookupStep>> path;
  IoResult<struct stat> program;
};

// Blocks, as it examines each of them.
ProgramFound find_program(const std::string& program);

using ProgramLooks = FileLooks<find_program>::Pending;

// Begins the looks of `examine_program` without a wait, so that those at several programs may hang together.
ProgramLooks start_examining_program(const std::string& program);

// Adds what others than root and this user could change of a program, the directories and links that lead
// to it included: at every run they would act as the daemon. An owner that the user namespace does not map
// may be root or anyone, so it is only remarked on. `users` says what runs it. Waits for the looks, for a few
// seconds at most; a program that cannot be examined in time is warned of.
void examine_program(const std::string& program, const ProgramLooks& looks, std::string_view users,
                     ConfigWarnings& found);

// PATH, LANG, TZ, LC_* and the named variables of our own environment, as NAME=value.
std::vector<std::string> child_environment(const std::vector<std::string>& env_pass);

}  // namespace glanth
