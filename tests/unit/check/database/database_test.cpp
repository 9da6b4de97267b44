/*
 * Checks the wording and order of the problems found in database options, and the verdict on
 * replication lag. `problems` lets `parse_database_options` read a JSON object through an
 * `OptionReader` and joins the errors that the reader gathered. Parsing thus goes on after a
 * problem, and one case can show several.
 */
#include <gmock/gmock.h>

#include "base/ascii.h"
#include "base/json_parser.h"
#include "check/database/lag.h"
#include "check/database/options.h"

namespace glanth {
namespace {

using enum DatabaseKind;

std::string problems(DatabaseKind kind, std::string_view json) {
  const Value options = parse_json(json).value();
  OptionReader reader(*options.as<Table>(), FileCheck::PathOnly);
  parse_database_options(kind, reader);
  std::vector<std::string> texts;
  for (const auto& [key, message] : reader.errors()) texts.push_back(key + ": " + message);
  return join(texts, "; ");
}

// A key with a bad value still takes part in the later rules: `user` of 5 still asks for
// `password_file`, and `tls` of "yes" does not count as true, so `tls_verify` gets a second
// problem.
TEST(DatabaseOptions, ReportsEveryProblemInOrder) {
  for (
      const auto& [kind, options, expected] :
      std::initializer_list<std::tuple<DatabaseKind, const char*, const char*>>{
          {Pgsql, "{}", "user: missing required key; database: missing required key"},
          {Pgsql, R"({"user":"","database":"a\u0000"})",
           "user: must be a non-empty string; database: must not contain NUL"},
          {Mysql, R"({"user":"a","database":"b","role":"master","max_lag":10})",
           R"(database: unknown key; role: must be one of primary, replica; max_lag: requires role = "replica")"},
          {Redis, R"({"user":"a","role":"replica","max_lag":5.0})",
           "user: requires password_file; max_lag: must be an integer from 1 to 86400"},
          {Redis, R"({"tls":"yes","tls_verify":0})",
           "tls: must be a boolean; tls_verify: must be a boolean; tls_verify: requires tls = true"},
          {Ldap, R"({"user":5,"role":1})",
           "role: unknown key; user: must be a non-empty string; user: requires password_file"},
          {Ldap, R"({"password_file":"/p","tls":true,"starttls":true})",
           "password_file: requires user; starttls: conflicts with tls"},
          {Ldap, R"({"server_name":"a"})", "server_name: requires tls = true or starttls = true"},
      }) {
    EXPECT_EQ(problems(kind, options), expected) << options;
  }
}

// The fraction is dropped before comparing, so 10.9 passes a maximum of 10.
TEST(Lag, CountsWholeSeconds) {
  EXPECT_TRUE(lag_verdict(10.9, 10));
  EXPECT_TRUE(lag_verdict(-3, 10));
  EXPECT_EQ(lag_verdict(11, 10).error().text, "replication: 11s behind, max 10s");
  // 1e300 fits no integer, and converting it directly would be undefined, so the result stops at
  // 2^64 - 1.
  EXPECT_EQ(lag_verdict(1e300, 10).error().text, "replication: 18446744073709551615s behind, max 10s");
}

}  // namespace
}  // namespace glanth
