/*
 * Turns the argument words into a filled Cli, a help text or a usage error. Parser declares the
 * commands in its constructor and binds each option to one of its own records; the parse fills
 * these, and the callback of the chosen command copies its record into the result. Help, version
 * and errors leave CLI11 as exceptions, which become return values here. What CLI11 accepts is
 * then tested for the help command, the retired flag and a missing command.
 */
#include "daemon/commands/command_line.h"

#include <CLI/App.hpp>
#include <CLI/Config.hpp>
#include <CLI/Formatter.hpp>
#include <fmt/core.h>

#include "base/utf8.h"
#include "base/version.h"
#include "daemon/commands/word_scanner.h"

namespace glanth {
namespace {

constexpr const char* kDefaultConfigPath = "/usr/local/etc/glanth/glanth.toml";
constexpr const char* kUnlisted = "";  // As the group of an option.

class HelpLayout : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* command) const override {
    return command->get_description() + "\n\n";
  }

  // The top level has no parent and gets a fixed line. For a command the name is built here, so
  // callers may pass an empty one.
  std::string make_usage(const CLI::App* command, std::string /*name*/) const override {
    if (!command->get_parent()) return "Usage: glanth [OPTIONS] <COMMAND>\n";
    return Formatter::make_usage(command, "glanth " + command->get_name());
  }

  // The name of the value, without notes on its type and on what the option excludes.
  std::string make_option_opts(const CLI::Option* option) const override {
    return " " + option->get_option_text();
  }
};

std::string short_help(const CLI::App& command) {
  return fmt::format("{}\n", trim_end(HelpLayout().make_help(&command, {}, CLI::AppFormatMode::Normal)));
}

// CLI11 takes an empty result as a pass and any other text as the error message.
std::string check_utf8(const std::string& value) {
  return is_valid_utf8(value) ? "" : "invalid UTF-8";
}

// Runs while CLI11 parses, so the ValidationError, which is a ParseError, ends up as a UsageError
// in Parser::parse. Mixed case such as "Aaaa" is refused.
DnsFamily parse_family(const std::string& word) {
  if (word == "A" || word == "a") return DnsFamily::A;
  if (word == "AAAA" || word == "aaaa") return DnsFamily::Aaaa;
  throw CLI::ValidationError("--dns", fmt::format("invalid value '{}' [possible values: A, AAAA]", word));
}

// Bound to the optional itself, CLI11 would read an empty value as an absent one.
CLI::Option* add_text_option(CLI::App& command, const char* name, std::optional<std::string>& text,
                             const char* help) {
  // The lambda keeps a reference, so `text` must outlive the parse. An empty value stores an empty
  // string, while an absent option leaves the optional unset.
  const auto store = [&text](const std::string& value) { text = value; };
  return command.add_option_function<std::string>(name, store, help)->check(check_utf8);
}

// The definition of the command line, bound to the records that a parse fills.
class Parser {
 public:
  Parser() {
    // CLI11 starts with `-h,--help` as one flag. Replacing it by `-h` alone frees `--help` for the
    // second flag. Both come before the commands are added, since a subcommand inherits its
    // parent's help flags when it is created.
    top_.set_help_flag("-h", "Print help");
    top_.set_help_all_flag("--help", "Print help, the same as -h");
    // Zero is allowed so that a bare `glanth` gets past CLI11 and is answered with the short help
    // in parse. The limit of one lets named_command take the first entry.
    top_.require_subcommand(0, 1);
    add_global_options(top_);
    top_.set_version_flag("-V,--version", fmt::format("glanth {}\n", version()), "Print version");

    add_command("server", "Run the daemon", server_);
    add_check_config();
    add_status();
    add_lookup();
    add_help();
  }

  ParsedCommandLine parse(const std::vector<std::string>& arguments) {
    // Declared outside the try block because the handler for parse errors asks it which command's
    // usage to print.
    WordScanner scanner(top_);
    // The help and version exceptions derive from ParseError too, so their handlers must stand
    // before the general one, or a request for help would be reported as an error.
    try {
      top_.parse(scanner.scan(arguments));
    } catch (const CLI::CallForHelp&) {
      return HelpText{short_help(named_command())};
    } catch (const CLI::CallForAllHelp&) {
      return HelpText{long_help(named_command())};
    } catch (const CLI::CallForVersion& request) {
      return HelpText{request.what()};
    } catch (const CLI::ParseError& error) {
      return UsageError{fmt::format("error: {}\n\n{}\nFor more information, try '--help'.", error.what(),
                                    HelpLayout().make_usage(&scanner.command(), {}))};
    }
    // `help` has no record and sets no command in cli_, so it must be answered before cli_ is
    // returned. `glanth help status` describes status, and `glanth help` alone the top level.
    if (top_.got_subcommand("help")) {
      return HelpText{long_help(help_topic_ ? *top_.get_subcommand(*help_topic_) : top_)};
    }
    // Comes before the test for a missing command, as `glanth --check-config` names none and would
    // otherwise get the general help.
    if (retired_flag_) return UsageError{R"(--check-config was replaced by "glanth check-config")"};
    if (&named_command() == &top_) return UsageError{std::string(trim_end(short_help(top_)))};
    return cli_;
  }

 private:
  // Declared on each command: letting options fall through to the top would pass `status --version` too.
  void add_global_options(CLI::App& command) {
    // The top level and the commands bind the same field, so `glanth --config x status` and
    // `glanth status --config x` have the same effect.
    command.add_option("--config", cli_.config, fmt::format("Config file [default: {}]", kDefaultConfigPath))
        ->option_text("<PATH>");
    command.add_flag("--check-config", retired_flag_, "Replaced by `glanth check-config`; only prints that")
        ->group(kUnlisted);
  }

  CLI::App& add_command(const char* name, const char* summary, const auto& args) {
    CLI::App& command = *top_.add_subcommand(name, summary);
    // Runs once the command's options have been read, and only then copies the record. `args` is
    // held by reference, so it must be a member that lives as long as the parser, not a temporary.
    command.callback([this, &args] { cli_.command = args; });
    add_global_options(command);
    return command;
  }

  void add_check_config() {
    add_command("check-config", "Validate the config file, then exit: 0 when it is valid, 2 when not",
                check_config_)
        .add_flag("--show", check_config_.show,
                  "Print the merged config (the main file and its `include_dir` files) as TOML on standard "
                  "output, each value followed by the file that set it. The usual `config ok` lines go to "
                  "standard error. Built-in defaults are not added and nothing is redacted");
  }

  void add_status() {
    CLI::App& command =
        add_command("status", "Show the health state the running daemon publishes, then exit", status_);
    add_exit_statuses(command,
                      "Exits 1 when the daemon is not updating the store or a shown service has no healthy "
                      "backend, 2 when the store cannot be read.");
    add_text_option(command, "--service", status_.service, "Show only this service")->option_text("<NAME>");
    auto* json = command.add_flag("--json", status_.json, "Print one JSON object instead of text");
    auto* watch = command.add_flag("--watch", status_.watch,
                                   "Redraw every second until interrupted (needs a terminal)");
    auto* history = command.add_flag("--history", status_.history,
                                     "List each backend's recorded state changes, newest first");
    json->excludes(watch);
    // With the line above, this covers all three pairs, so at most one of `--json`, `--watch` and
    // `--history` can be given.
    history->excludes(json, watch);
  }

  void add_lookup() {
    CLI::App& command = add_command(
        "lookup", "Print the backend an application would get for a service, and with `--explain` why",
        lookup_);
    add_exit_statuses(command,
                      "Exits 0 with an answer, 1 when no backend can be chosen, 2 when the service does not "
                      "exist or the command line is invalid, 3 when the store cannot be used.");
    command.add_option("SERVICE", lookup_.service, "The service to look up, such as api.svc.glanth")
        ->required()
        ->check(check_utf8);
    add_text_option(
        command, "--key", lookup_.key,
        "The affinity key of `sticky` services; the same key gets the same backend while it is healthy")
        ->option_text("<KEY>");
    command.add_flag("--explain", lookup_.explain,
                     "Say why: the tier of the candidates and the reason of every backend");
    command.add_flag("--json", lookup_.json, "Print one JSON object instead of text");
    command
        .add_option_function<std::string>(
            "--dns", [this](const std::string& word) { lookup_.dns = parse_family(word); },
            "Answer as the DNS server of the daemon would (A or AAAA) [possible values: A, AAAA]")
        ->option_text("<FAMILY>");
  }

  void add_help() {
    CLI::App& command =
        *top_.add_subcommand("help", "Print this message or the help of the given subcommand");
    add_global_options(command);
    // parse hands the topic to get_subcommand outside its try block, and that throws for an
    // unknown name. Keep this list in step with the commands that the constructor adds.
    command.add_option("COMMAND", help_topic_, "The subcommand to describe")
        ->check(CLI::IsMember({"server", "check-config", "status", "lookup", "help"}));
  }

  // Only these commands have a long help that differs from the short one.
  void add_exit_statuses(CLI::App& command, std::string_view statuses) {
    // Keeps a view and not a copy, so the text must outlive the parser, as the string literals
    // passed here do.
    exit_statuses_[&command] = statuses;
    command.set_help_all_flag("--help", "Print help, with the exit statuses");
  }

  // Meaningful only once parsing has begun, since get_subcommands without a filter gives the
  // commands met in the arguments. Before that it gives the top level.
  CLI::App& named_command() {
    const std::vector<CLI::App*> named = top_.get_subcommands();
    return named.empty() ? top_ : *named.front();
  }

  std::string long_help(CLI::App& command) {
    if (const auto statuses = exit_statuses_.find(&command); statuses != exit_statuses_.end()) {
      // Changes the command itself, so a second call would append the statuses twice. One parse
      // makes at most one such call.
      command.description(fmt::format("{}.\n\n{}", command.get_description(), statuses->second));
    }
    return short_help(command);
  }

  CLI::App top_{"Per-host backend health-check daemon", "glanth"};
  std::map<const CLI::App*, std::string_view> exit_statuses_;

  Cli cli_{.config = kDefaultConfigPath};
  bool retired_flag_ = false;
  ServerArgs server_;
  CheckConfigArgs check_config_;
  StatusArgs status_;
  LookupArgs lookup_;
  std::optional<std::string> help_topic_;
};

}  // namespace

// The options refer to fields of the same Parser, so it serves one parse in place, and its result
// holds none of those references.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  return Parser().parse(arguments);
}

}  // namespace glanth
