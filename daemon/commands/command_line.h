// The command line of glanth, as plain records. Parsing prints nothing.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "format/dns_choice.h"

namespace glanth {

struct ServerArgs {};

struct CheckConfigArgs {
  bool show = false;
};

struct StatusArgs {
  std::optional<std::string> service;
  bool json = false;
  bool watch = false;
  bool history = false;
};

struct LookupArgs {
  std::string service;
  std::optional<std::string> key;
  bool explain = false;
  bool json = false;
  std::optional<DnsFamily> dns;
};

struct Cli {
  std::string config;
  std::variant<ServerArgs, CheckConfigArgs, StatusArgs, LookupArgs> command;
};

// The help or the version, which was asked for.
struct HelpText {
  std::string text;
};

// Without a final line feed.
struct UsageError {
  std::string text;
};

using ParsedCommandLine = std::variant<Cli, HelpText, UsageError>;

// Takes the arguments after the program's name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace glanth
