#include "daemon/checker/command.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/display.h"
#include "base/file.h"
#include "base/path_lookup.h"
#include "runtime/file_look.h"

extern "C" char** environ;

namespace glanth {
namespace {

using StatusLooks = FileLooks<file_status>;

// A program that cannot be looked at in time is taken as it stands: its starts say what became of it, and
// `examine_program` names it.
Result<> require_executable(const std::string& path) {
  if (!path.starts_with('/')) return fail("{} is not an absolute path", quote_text(path));
  const auto looked = StatusLooks::look(path);
  if (!looked) return {};
  const auto& status = *looked;
  if (!status) return fail("cannot use {}: {}", path, status.error());
  if (!S_ISREG(status->st_mode) || (status->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    return fail("{} is not an executable file", path);
  }
  return {};
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && !is_digit(name.front()) &&
         std::ranges::all_of(name, [](char c) { return is_alnum(c) || c == '_'; });
}

bool is_always_passed(std::string_view name) {
  return name == "PATH" || name == "LANG" || name == "TZ" || name.starts_with("LC_");
}

// In a sticky directory only an entry's owner may replace it, and that owner is judged with the entry. One
// that this user namespace does not map is most likely root's, as /tmp is.
bool is_sticky_and_kept(const struct stat& directory) {
  if (!(directory.st_mode & S_ISVTX)) return false;
  const auto owner = unsafe_owner(directory);
  return !owner || std::holds_alternative<UnmappedOwner>(*owner);
}

// Of a directory or link on the program's path. Owners that the user namespace does not map are passed over
// there: every directory of the system outside it shows so, and the program's own owner is remarked on.
std::optional<std::string> path_warning(const std::string& program, const LookupStep& step,
                                        std::string_view users) {
  const bool is_link = step.kind == LookupStep::Kind::Link;
  if (!is_link && is_sticky_and_kept(step.status)) return std::nullopt;
  const auto unsafe = is_link ? unsafe_owner(step.status) : unsafe_ownership(step.status);
  const auto* owned = unsafe ? std::get_if<UnsafeOwnership>(&*unsafe) : nullptr;
  if (!owned) return std::nullopt;
  // A link's own owner is changed with -h, or chown would follow it.
  const std::string fix = is_link ? "chown -h root" : std::string(owned->fix);
  return fmt::format("command {}: {} {} on its path is {}; used by {}; to fix it: {} {}", program,
                     is_link ? "symbolic link" : "directory", step.path, owned->problem, users, fix,
                     step.path);
}

}  // namespace

Result<std::vector<std::string>> parse_command(const Value* value) {
  if (!value) return fail("missing required key");
  const auto* items = value->as<Array>();
  if (!items) return fail("must be an array of strings");
  if (items->empty()) return fail("must not be empty");
  std::vector<std::string> argv;
  for (const Value& item : *items) {
    const auto* argument = item.as<std::string>();
    if (!argument) return fail("must be an array of strings");
    if (argument->contains('\0')) return fail("must not contain NUL");
    argv.push_back(*argument);
  }
  TRY(require_executable(argv.front()));
  return argv;
}

HeldLooks start_command_look(const Value* value) {
  const auto* items = value ? value->as<Array>() : nullptr;
  const auto* program = items && !items->empty() ? items->front().as<std::string>() : nullptr;
  if (!program || !program->starts_with('/')) return {};
  return {StatusLooks::start(*program)};
}

Result<std::vector<std::string>> parse_env_pass(const Value* value) {
  std::vector<std::string> names;
  if (!value) return names;
  const auto* items = value->as<Array>();
  if (!items) return fail("must be an array of strings");
  for (const Value& item : *items) {
    const auto* name = item.as<std::string>();
    if (!name) return fail("must be an array of strings");
    if (!is_variable_name(*name)) return fail("invalid variable name {}", quote_text(*name));
    if (std::ranges::count(names, *name) != 0) return fail("duplicate variable name {}", quote_text(*name));
    names.push_back(*name);
  }
  return names;
}

ProgramLooks start_examining_program(const std::string& program) {
  return {FileLooks<lookup_steps>::start(program), StatusLooks::start(program)};
}

void examine_program(const std::string& program, const ProgramLooks& looks, std::string_view users,
                     ConfigWarnings& found) {
  const auto path = FileLooks<lookup_steps>::wait(looks.path);
  const auto looked = StatusLooks::wait(looks.program);
  if (!path || !looked) {
    const NotReadInTime late = path ? looked.error() : path.error();
    found.warnings.push_back(fmt::format("{}; used by {}", late_file_text("command", program, late), users));
    return;
  }
  if (const auto& steps = *path) {
    for (const LookupStep& step : *steps) {
      if (auto warning = path_warning(program, step, users)) found.warnings.push_back(*std::move(warning));
    }
  }
  const auto& status = *looked;
  const auto unsafe = status ? unsafe_ownership(*status) : std::nullopt;
  if (const auto* owned = unsafe ? std::get_if<UnsafeOwnership>(&*unsafe) : nullptr) {
    found.warnings.push_back(fmt::format("command {0}: {1}; used by {2}; to fix it: {3} {0}", program,
                                         owned->problem, users, owned->fix));
  } else if (const auto* unmapped = unsafe ? std::get_if<UnmappedOwner>(&*unsafe) : nullptr) {
    found.remarks.push_back(
        fmt::format("command {}: {}; used by {}; {}", program, unmapped->problem, users, unmapped->hint));
  }
}

std::vector<std::string> child_environment(const std::vector<std::string>& env_pass) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const auto variable = split_once(*entry, '=');
    if (!variable) continue;
    const std::string_view name = variable->first;
    if (is_always_passed(name) || std::ranges::count(env_pass, name) != 0) environment.emplace_back(*entry);
  }
  return environment;
}

}  // namespace glanth
