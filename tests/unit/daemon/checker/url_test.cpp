/*
 * Checks which texts pass as a host with an optional port, which of them yield a server name for
 * TLS, and how a configured path is encoded for the request line.
 */
#include "daemon/checker/url.h"

#include <gtest/gtest.h>

namespace glanth {
namespace {

TEST(Url, TellsHostsFromOtherTexts) {
  for (const char* host : {"a.test", "A.Test:8443", "a_b.test.", "10.0.0.1", "10.0.0.1:008080", "[::1]",
                           "[::1]:1", "localhost:0", "1.example"}) {
    EXPECT_TRUE(is_host_with_optional_port(host)) << host;
  }
  // A text whose last label is a number, even a hexadecimal one as in "a.0X1f", has to be a proper
  // IPv4 address, while "1.example" above is a name.
  for (const char* text :
       {"",          ":80",        "a.test:",     "a.test:65536", "a.test:+80",  "a:b:c",    "::1", "[::1",
        "[::1]x",    "[10.0.0.1]", "[fe80::1%2]", "me@a.test",    "a test",      "a\ttest",  "a/b", "a%41",
        "010.0.0.1", "1.2.3",      "1.2.3.4.",    "a.0X1f",       "bücher.test", "a\r\nB: c"}) {
    EXPECT_FALSE(is_host_with_optional_port(text)) << text;
  }
}

TEST(Url, FindsAServerNameOnlyInADnsName) {
  EXPECT_EQ(host_header_name("A.Test:8443"), "a.test");
  EXPECT_EQ(host_header_name("10.0.0.1:80"), std::nullopt);
  EXPECT_EQ(host_header_name("[2001:db8::a]:80"), std::nullopt);
}

TEST(Url, EncodesTheRequestTarget) {
  // Dot segments, also as "%2E%2e", are resolved in the path but not in the query. The two escape
  // different characters: "{" only in the path, "'" only in the query.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/"},
      {"//a%20b/?x=/../?", "//a%20b/?x=/../?"},
      {"/a b/é'{?q=a b'{é", "/a%20b/%C3%A9'%7B?q=a%20b%27{%C3%A9"},
      {"/../a/./b/%2E%2e/c/..", "/a/"},
  };
  for (const auto& [path, target] : cases) EXPECT_EQ(request_target(path), target);
}

}  // namespace
}  // namespace glanth
