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

// The looks at a program as the load finds it: at the path that leads to it, and at the program itself, which
// is the look that `parse_command` waits for, so that while a load holds it the program's status is asked for
// once.
struct ProgramLooks {
  FileLooks<lookup_steps>::Pending path;
  FileLooks<file_status>::Pending program;
};

// Begins the looks of `examine_program` without a wait, so that those at several programs may hang together,
// and both of one program.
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
