#include "daemon/checker/command.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/display.h"
#include "base/file.h"

extern "C" char** environ;

namespace glanth {
namespace {

Result<> require_executable(const std::string& path) {
  if (!path.starts_with('/')) return fail("{} is not an absolute path", quote_text(path));
  const auto status = file_status(path);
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

std::optional<std::string> unsafe_program_warning(const std::string& program, std::string_view users) {
  const auto status = file_status(program);
  const auto unsafe = status ? unsafe_ownership(*status) : std::nullopt;
  if (!unsafe) return std::nullopt;
  return fmt::format("command {0}: {1}; used by {2}; to fix it: {3} {0}", program, unsafe->problem, users,
                     unsafe->fix);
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
