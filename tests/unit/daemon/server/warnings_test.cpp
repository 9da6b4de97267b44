/*
 * Builds small configs, asks the warning functions for their texts and compares them, order
 * included. Many cases expect an empty list, which marks where a warning must stop. Questions
 * about file modes are put to real files in a temporary folder, whose modes the tests change
 * between calls while the config stays the same.
 */
#include "daemon/server/warnings.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "tests/unit/support/config_text.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

TEST(Warnings, ListenersBeyondLoopbackUnlessMetricsHasAnAllowList) {
  const std::string listen = "listen = ['127.1.0.1:1', '[::1]:1', '[::ffff:127.0.0.1]:1', '0.0.0.0:1']\n";
  EXPECT_THAT(dns_listen_warnings(*config_of("dns." + listen).dns),
              ElementsAre(StartsWith("DNS listens on 0.0.0.0:1, which is not a loopback address")));
  EXPECT_THAT(metrics_listen_warnings(config_of("metrics." + listen)),
              ElementsAre(StartsWith("metrics listens on 0.0.0.0:1,")));
  // The list admits every IPv6 address, yet the warning goes: what counts is that there is a list,
  // not how narrow it is.
  EXPECT_THAT(metrics_listen_warnings(config_of("metrics." + listen + "metrics.allow = ['::/0']")),
              ElementsAre());
}

TEST(Warnings, ServicesOutsideTheZoneThenMixedPortsInsideIt) {
  const Config config = config_of(R"(dns.zone = "svc"
    [services]
    "a.svc" = { check = "tcp", backends = ["10.0.0.1:8080", "10.0.0.1:90", "10.0.0.2:90"] }
    asvc = { check = "tcp", backends = ["10.0.0.1:8080", "10.0.0.1:90"] }
    svc = { check = "tcp", backends = ["10.0.0.1:80", "10.0.0.2:80"] })");
  // asvc ends in the letters of the zone but not after a dot, so it is outside, and its mixed
  // ports are then not mentioned. svc is the zone itself and counts as inside; with one port it
  // needs no warning.
  EXPECT_THAT(zone_warnings(config),
              ElementsAre("service asvc is outside DNS zone svc and cannot be resolved via DNS",
                          StartsWith("service a.svc has backends on different ports (90, 8080); DNS")));
}

TEST(Warnings, PasswordsThatCrossTheNetworkUnprotected) {
  const auto warnings = [](const char* plugin, std::vector<std::string> command, const std::string& options) {
    // The path is a mere number because only the presence of the option counts here, and no file
    // is there to add a warning about its mode.
    return config_warnings({.plugins = {{plugin, std::move(command)}},
                            .services = {{.name = "s",
                                          .check = plugin,
                                          .check_options = table_of("password_file = 1\n" + options)}}})
        .warnings;
  };
  const auto unprotected =
      ElementsAre(HasSubstr("tls is not true: the password is not protected on the network"));
  // The string 'true' is not the boolean, so it does not count as tls. That this is MySQL comes
  // from the argument of glanth-check, as the plugin is called db.
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "mysql"}, "tls = 'true'"), unprotected);
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "mysql"}, "tls = true"), ElementsAre());
  EXPECT_THAT(warnings("mysql", {"/bin/other", "mysql"}, ""), ElementsAre());
  // For glanth-check the argument goes before the plugin's name: this is smtp, though it is called
  // redis.
  EXPECT_THAT(warnings("redis", {"/bin/glanth-check", "smtp"}, ""), ElementsAre());
  // For any other program the name decides. redis and ldap are warned about, while mysql above is
  // not, even with that word as its argument.
  EXPECT_THAT(
      warnings("redis", {"/bin/other"}, ""),
      ElementsAre("service s: check_options has a password_file but tls is not true: the password is sent "
                  "in clear text, and anyone who can see the traffic can read it"));
  EXPECT_THAT(warnings("ldap", {"/bin/other"}, ""),
              ElementsAre(HasSubstr("but neither tls nor starttls is true: ")));
  // For ldap either option is enough, so starttls alone ends the warning.
  EXPECT_THAT(warnings("ldap", {"/bin/other"}, "starttls = true"), ElementsAre());

  const auto unverified = ElementsAre(
      "service s: check_options has a password_file but tls_verify is false: the server is not verified, and "
      "anyone who can answer in the backend's place can get the password");
  // Encryption alone does not end the matter: with tls on but tls_verify false, the other warning
  // takes the place of the first.
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "pgsql"}, "tls = true\ntls_verify = false"), unverified);
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "mysql"}, "tls = true\ntls_verify = false"), unverified);
  EXPECT_THAT(warnings("ldap", {"/bin/other"}, "starttls = true\ntls_verify = false"), unverified);
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "mysql"}, "tls = true\ntls_verify = true"), ElementsAre());
  EXPECT_THAT(warnings("db", {"/bin/glanth-check", "smtp"}, "tls = true\ntls_verify = false"), ElementsAre());
}

TEST(Warnings, OpenSecretFileOnceForEachOptionHoweverItsPathIsWritten) {
  const TempDir dir;
  const std::string path = dir.write("key", "");
  Config config{
      .services = {{.name = "a", .check_options = {{"secret_file", path}, {"tls_key_file", "/nowhere"}}},
                   {.name = "b", .check_options = {{"password_file", path}}}}};
  // These four spell the same file differently from b, yet all five must end up in one warning,
  // which names b, c and d and counts the other two. The secret_file of a gets its own, after
  // password_file although a comes first. The missing /nowhere gives none.
  for (const char* name : {"c", "d", "e", "f"}) {
    config.services.push_back({.name = name, .check_options = {{"password_file", dir.path(".//key")}}});
  }
  const auto warnings = [&](mode_t mode) {
    ::chmod(path.c_str(), mode);
    // The modes are read from disk on each call, so a chmod is enough to change the result.
    return config_warnings(config).warnings;
  };
  EXPECT_THAT(warnings(0640), ElementsAre());
  EXPECT_THAT(warnings(0660).at(0), HasSubstr("(mode 0660) can be changed by users other than its owner;"));
  EXPECT_THAT(
      warnings(0601),
      ElementsAre("password_file " + path +
                      " (mode 0601) can be read by every user on this host; used by b, c, "
                      "d and 2 more. Limit it to its owner and the daemon's group, for example chmod 0640",
                  StartsWith("secret_file " + path)));
}

TEST(Warnings, ProgramsThatOthersCouldChange) {
  const TempDir dir;
  const std::string program = dir.write("probe", "");
  const auto exec = [&](std::string name, const std::string& path) {
    // The program is the first word of the command; the -v after it must not be taken for part of
    // the path.
    return ServiceConfig{.name = std::move(name),
                         .check = "exec",
                         .check_options = table_of(fmt::format("command = ['{}', '-v']", path))};
  };
  // The plugin and service a reach the same program by two spellings, so they share one warning
  // that names both. The programs that do not exist give none.
  const Config config{.plugins = {{"p", {dir.path(".//probe")}}, {"gone", {dir.path("missing")}}},
                      .services = {exec("a", program), exec("b", dir.path("missing"))}};
  const auto warnings = [&](mode_t mode) {
    ::chmod(program.c_str(), mode);
    return config_warnings(config).warnings;
  };
  EXPECT_THAT(warnings(0755), ElementsAre());
  // The set-user-ID bit alone is no reason to warn, since only write permission for group or
  // others counts.
  EXPECT_THAT(warnings(04755), ElementsAre());
  EXPECT_THAT(
      warnings(0777),
      ElementsAre(
          "command " + program +
          ": writable by group or others (mode 0777); used by a, plugin p; to fix it: chmod g-w,o-w " +
          program));
  // Group write is enough, and the mode is shown with its set-group-ID bit.
  EXPECT_THAT(warnings(02775), ElementsAre(HasSubstr("(mode 2775)")));
}

TEST(Warnings, StoreFilesThatEveryoneCanWrite) {
  // Group write and read by others are both accepted for the store, unlike write by others below.
  EXPECT_THAT(store_mode_warnings({.file_mode = 0664, .lock_file_mode = 0664}), ElementsAre());
  // Each file is judged by its own mode and has its own warning, the data file first. In 0646 the
  // last digit lets others write although the group may not.
  EXPECT_THAT(
      store_mode_warnings({.file_mode = 0646, .lock_file_mode = 0666}),
      ElementsAre(
          StartsWith(R"([store] file_mode = "0646" lets every user on this host write the data file)"),
          HasSubstr(R"(sees a stale store. Use "0660" (the default))")));
}

}  // namespace
}  // namespace glanth
