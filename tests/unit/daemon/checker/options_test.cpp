/*
 * Builds the tcp, http and exec checkers from options written as JSON and compares the list of
 * problems that comes back. Each row goes through expect_problems, which looks the checker up by
 * its kind and writes a problem as "key: message". The lists are compared in order, so the tables
 * also fix the sequence in which problems are reported. An empty list means that the options are
 * accepted.
 */
#include <gtest/gtest.h>

#include "base/json_parser.h"
#include "daemon/checker/builtin.h"

namespace glanth {
namespace {

struct Case {
  std::string options;  // As JSON.
  std::vector<std::string> problems;
};

void expect_problems(const std::string& kind, const std::vector<Case>& cases) {
  for (const auto& [options, expected] : cases) {
    // An unknown kind throws from at, and the options have to be a JSON object, since the result
    // of as is dereferenced unchecked.
    const auto checker = builtin_checkers().at(kind)->from_options(*parse_json(options).value().as<Table>());
    std::vector<std::string> problems;
    for (const auto& [key, message] : checker ? OptionErrors() : checker.error()) {
      problems.push_back(fmt::format("{}: {}", key, message));
    }
    // The options are cut in the message because some rows hold more than 16,000 characters.
    EXPECT_EQ(problems, expected) << options.substr(0, 200);
  }
}

std::string with_text_of_size(std::string_view key, size_t size) {
  // Doubled braces are literal ones in fmt, so "expect" and 3 give {"expect": "aaa"}.
  return fmt::format(R"({{"{}": "{}"}})", key, std::string(size, 'a'));
}

TEST(CheckerOptions, Tcp) {
  // Unknown keys come first and sorted, "sned" before "z" though written after it. Rules between
  // keys come last, so ca_file can be named twice: once for its value and once for the missing
  // tls. An expect of the wrong type counts as set and is not reported as missing too, while even
  // an empty send requires one.
  const std::vector<Case> cases{
      {"{}", {}},
      {R"({"send": "", "z": 1, "sned": 1})",
       {"sned: unknown key", "z: unknown key", "expect: required when send is set"}},
      {R"({"send": "a", "expect": 1})", {"expect: must be a string"}},
      {R"({"send": 1, "expect": ""})", {"send: must be a string", "expect: must not be empty"}},
      {with_text_of_size("expect", 16384), {}},
      {with_text_of_size("expect", 16385), {"expect: must be at most 16384 bytes"}},
      {R"({"tls": "yes", "tls_verify": 1, "server_name": "a b", "ca_file": "/no/such/file"})",
       {"tls: must be a boolean", "tls_verify: must be a boolean",
        "server_name: not a valid host name or IP address", "ca_file: file not found",
        "tls_verify: requires tls = true", "server_name: requires tls = true",
        "ca_file: requires tls = true"}},
      {R"({"tls": true, "server_name": "", "ca_file": "/"})",
       {"server_name: must be a non-empty string", "ca_file: not a regular file"}},
  };
  expect_problems("tcp", cases);
}

TEST(CheckerOptions, Http) {
  const std::string bad_path = R"(path: must not contain '#', '\' or control characters)";
  // A status may have spaces and a plus sign around it. A range is split at its first dash, so
  // "200--1" has the upper bound -1 and "200-" an empty one. Of "600-700" only the lower bound is
  // reported. A ca_file without https gets that one message and nothing about the missing file.
  const std::vector<Case> cases{
      {R"({"path": "/health?verbose=1", "tls_verify": false, "expect_status": [200, "300 - 399", " +204 "]})",
       {}},
      {R"({"timeout_ms": 1, "path": "health"})", {"timeout_ms: unknown key", "path: must start with '/'"}},
      {R"({"path": "/a#b"})", {bad_path}},
      {R"({"path": "/a\u0085"})", {bad_path}},
      {R"({"path": 1, "scheme": "HTTPS", "host_header": "a:", "expect_status": 200, "tls_verify": "no",
           "ca_file": "/no/such/file", "expect_body": ""})",
       {"path: must be a string", R"(scheme: must be "http" or "https")",
        R"(host_header: must be a host with an optional port, such as "example.com" or "example.com:8443")",
        "expect_status: must be a non-empty array", "tls_verify: must be a boolean",
        R"(ca_file: requires scheme = "https")", "expect_body: must not be empty"}},
      {R"({"scheme": "https", "tls_verify": false, "ca_file": "ca.pem"})", {"ca_file: not an absolute path"}},
      {R"({"expect_status": [99, " abc", "500-400", "200-", 2.5, "600-700", "200--1"]})",
       {"expect_status[0]: status 99 outside 100-599", R"(expect_status[1]: invalid status " abc")",
        R"(expect_status[2]: range "500-400": lower bound exceeds upper bound)",
        R"(expect_status[3]: invalid status "")",
        R"(expect_status[4]: must be a status code or "lo-hi" range)",
        "expect_status[5]: status 600 outside 100-599", "expect_status[6]: status -1 outside 100-599"}},
  };
  expect_problems("http", cases);
}

TEST(CheckerOptions, Exec) {
  // A key gets one message at most: of the two reserved names in env_pass only the first is
  // reported. An empty argument is fine after the program itself. "/" shows that execute
  // permission is not enough, since directories have it too, and /etc/passwd that a regular file
  // is not enough either.
  const std::vector<Case> cases{
      {R"({"command": ["/bin/sh", ""], "env_pass": ["_a1"]})", {}},
      {R"({"cmd": 1, "env_pass": ["GLANTH_PORT", "GLANTH_IP"]})",
       {"cmd: unknown key", "env_pass: GLANTH_PORT is set by glanth", "command: missing required key"}},
      {R"({"command": [], "env_pass": ["A", "A"]})",
       {R"(env_pass: duplicate variable name "A")", "command: must not be empty"}},
      {R"({"command": ["s\"h"], "env_pass": ["1A"]})",
       {R"(env_pass: invalid variable name "1A")", R"(command: "s\"h" is not an absolute path)"}},
      {R"({"command": "/bin/sh", "env_pass": [1]})",
       {"env_pass: must be an array of strings", "command: must be an array of strings"}},
      {R"({"command": ["/bin/sh", "a\u0000"]})", {"command: must not contain NUL"}},
      {R"({"command": ["/"]})", {"command: / is not an executable file"}},
      {R"({"command": ["/etc/passwd"]})", {"command: /etc/passwd is not an executable file"}},
      {R"({"command": ["/no/such"]})",
       {"command: cannot use /no/such: No such file or directory (os error 2)"}},
  };
  expect_problems("exec", cases);
}

}  // namespace
}  // namespace glanth
