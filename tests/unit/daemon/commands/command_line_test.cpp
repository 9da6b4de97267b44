/*
 * Parses word lists as a shell would pass them, without the program name, and checks which of
 * three results comes back: a command with its arguments, a help text or a usage error. Small
 * helpers take out the expected result, and the tests compare its fields or text. They cover where
 * options may stand, which values are taken literally, and which usage goes with an error.
 */
#include "daemon/commands/command_line.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using Words = std::vector<std::string>;

template <typename Args>
Args args_of(const Words& words) {
  // Throws if the words gave help, an error or another command, so the test fails at once.
  return std::get<Args>(std::get<Cli>(parse_command_line(words)).command);
}

std::string help_of(const Words& words) {
  return std::get<HelpText>(parse_command_line(words)).text;
}

std::string error_of(const Words& words) {
  const ParsedCommandLine parsed = parse_command_line(words);
  const auto* error = std::get_if<UsageError>(&parsed);
  // Words that are wrongly accepted give this text, which no expectation matches, so the failure
  // shows up as a plain difference.
  return error ? error->text : "no error";
}

TEST(CommandLine, ConfigStandsBeforeOrAfterTheSubcommand) {
  const auto config_of = [](const Words& words) { return std::get<Cli>(parse_command_line(words)).config; };
  EXPECT_EQ(config_of({"server"}), "/usr/local/etc/glanth/glanth.toml");
  EXPECT_EQ(config_of({"--config", "status", "server"}), "status");
  // The value starts after the first "=", so it may contain another one, and a path need not be
  // UTF-8.
  EXPECT_EQ(config_of({"status", "--config=a=\xFF"}), "a=\xFF");
}

TEST(CommandLine, ValuesAreTakenAsTheyAre) {
  const auto lookup = args_of<LookupArgs>({"lookup", "--key=", "server", "--dns", "aaaa", "--json"});
  EXPECT_EQ(std::tuple(lookup.service, lookup.key, lookup.dns), std::tuple("server", "", DnsFamily::Aaaa));
  EXPECT_TRUE(lookup.json && !lookup.explain);
  // Joined with "=", a key may look like an option or even be "--". As a word of its own such a
  // text is not taken as a value, as the rows with "--service" and "--config" in the next test
  // show.
  for (const std::string key : {"--json", "[a,b]", "{}", "a b", "++", "--"}) {
    EXPECT_EQ(args_of<LookupArgs>({"lookup", "web", "--key=" + key}).key, key);
  }
  EXPECT_EQ(args_of<LookupArgs>({"lookup", "--", "--key=x"}).service, "--key=x");
  for (const std::string service : {"", "-", "++", "help"}) {
    EXPECT_EQ(args_of<LookupArgs>({"lookup", service, "--json"}).service, service);
  }
  EXPECT_EQ(args_of<StatusArgs>({"status", "--history", "--service", "web"}).service, "web");
}

TEST(CommandLine, ErrorShowsTheUsageOfTheCommandConcerned) {
  // The first word is also the command whose usage must appear, so {"help", "bogus"} expects that
  // of help itself.
  const Words cases[] = {
      {"status", "--json", "--watch"},
      {"status", "--history", "--json"},
      {"status", "--watch", "--history"},
      {"status", "--version"},
      {"status", "--json=true"},
      {"status", "--service", "--json"},
      {"status", "--service", "\xFF"},
      {"status", "--config", "--"},
      {"status", "--", "--config", "x"},
      {"status", "-h=1"},
      {"server", "++"},
      {"server", "status"},
      {"server", "--show"},
      {"lookup"},
      {"lookup", "-1"},
      {"lookup", "a", "b"},
      {"lookup", "a", "++"},
      {"lookup", "a", "--", "--config", "x"},
      {"lookup", "\xFF"},
      {"lookup", "a", "--key"},
      {"lookup", "a", "--dns", "Aaaa"},
      {"help", "bogus"},
  };
  for (const Words& words : cases) {
    EXPECT_THAT(error_of(words), HasSubstr("Usage: glanth " + words[0])) << testing::PrintToString(words);
  }
  // No command is recognised in these, so the general usage is shown. An option of a subcommand is
  // not accepted before it.
  for (const Words& words : {Words{"bogus"}, {"bogus", "-h"}, {"--json", "status"}, {"--", "status"}}) {
    EXPECT_THAT(error_of(words),
                AllOf(testing::StartsWith("error: "), HasSubstr("glanth [OPTIONS] <COMMAND>")))
        << testing::PrintToString(words);
  }
}

TEST(CommandLine, RetiredFlagOnlySaysWhatReplacedIt) {
  for (const Words& words :
       {Words{"--check-config"}, {"--check-config", "server"}, {"status", "--check-config"}}) {
    // The whole text is compared: no usage follows, wherever the flag stands.
    EXPECT_EQ(error_of(words), R"(--check-config was replaced by "glanth check-config")");
  }
}

TEST(CommandLine, OnlyTheLongHelpTellsTheExitStatuses) {
  EXPECT_THAT(help_of({"lookup", "--help"}), HasSubstr("with `--explain` why.\n\nExits 0 with an answer"));
  EXPECT_EQ(help_of({"help", "lookup"}), help_of({"lookup", "--help"}));
  EXPECT_THAT(help_of({"lookup", "-h"}),
              AllOf(HasSubstr("--dns <FAMILY>"), Not(HasSubstr("Exits")), Not(HasSubstr("--check-config"))));
  // Without a subcommand the short help itself is the error text, less its final newline.
  EXPECT_EQ(error_of({"--config", "x"}) + "\n", help_of({"-h"}));
}

TEST(CommandLine, LongHelpFlagPromisesTheExitStatusesOnlyWhereItShowsThem) {
  const std::string promise = "Print help, with the exit statuses";
  // These commands, and the program itself, have no exit statuses to tell. Both flags then print
  // the same, and the help must not promise more for the long one.
  for (const Words& command : {Words{}, {"server"}, {"check-config"}, {"help"}}) {
    Words long_help = command;
    long_help.push_back("--help");
    Words short_help = command;
    short_help.push_back("-h");
    EXPECT_EQ(help_of(long_help), help_of(short_help)) << testing::PrintToString(command);
    EXPECT_THAT(help_of(long_help), AllOf(HasSubstr("Print help, the same as -h"), Not(HasSubstr(promise))));
  }
  for (const std::string command : {"status", "lookup"}) {
    EXPECT_THAT(help_of({command, "--help"}), AllOf(HasSubstr("\nExits "), HasSubstr(promise)));
  }
  EXPECT_THAT(help_of({"lookup", "-h"}), HasSubstr("The service to look up, such as api.svc.glanth\n"));
}

}  // namespace
}  // namespace glanth
