#include <gmock/gmock.h>

#include "tests/unit/support/temp_dir.h"
#include "tls/file_cache.h"
#include "tls/options.h"
#include "tls/pem.h"

namespace glanth {
namespace {

std::string section(std::string_view label, std::string_view body) {
  return fmt::format("-----BEGIN {0}-----\r\n{1}\r\n-----END {0}-----\r\n", label, body);
}

TEST(Pem, PassesOverOtherDamagedAndEncryptedSections) {
  const std::string text = section("CERTIFICATE", "!") + section("ENCRYPTED PRIVATE KEY", "YQ==") +
                           section("RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\nYg==") + "a comment\n" +
                           section("CERTIFICATE", "YW\nJj") + section("EC PRIVATE KEY", "ZA==");
  EXPECT_THAT(pem_certificates(text).value(), testing::ElementsAre("abc"));
  EXPECT_EQ(pem_private_key(text), "d");
}

TEST(FileCache, ParsesEachVersionOfAFileOnce) {
  const TempDir folder;
  FileCache<std::string> cache(3, [](std::string_view bytes) { return Result<std::string>(bytes); });
  const std::string path = folder.write("file", "one");
  const auto first = cache.load_now(path).value();
  EXPECT_EQ(cache.load_now(path).value(), first);

  ASSERT_EQ(std::rename(folder.write("new", "two").c_str(), path.c_str()), 0);
  EXPECT_EQ(*cache.load_now(path).value(), "two");
  EXPECT_EQ(file_load_error_text(cache.load_now(folder.write("file", "four")).error()),
            "file is too large (more than 3 bytes)");
}

TEST(ServerName, IsAHostNameOrAnAddress) {
  for (const char* name : {"db.example", "db.example.", "_x-1.a", "192.0.2.7", "2001:db8::7"}) {
    EXPECT_TRUE(is_valid_server_name(name)) << name;
  }
  for (const char* name : {".", "a..b", "a b", "*.a", "-a.b", "192.0.2.256", "[::1]"}) {
    EXPECT_FALSE(is_valid_server_name(name)) << name;
  }
}

}  // namespace
}  // namespace glanth
