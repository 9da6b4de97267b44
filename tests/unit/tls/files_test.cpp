#include <gmock/gmock.h>
#include <sys/stat.h>

#include "tests/unit/support/temp_dir.h"
#include "tls/file_cache.h"
#include "tls/options.h"
#include "tls/pem.h"
#include "tls/trust.h"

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

TEST(CaFile, IsWordedForTheConfigurationAndForACheck) {
  const TempDir folder;
  ASSERT_EQ(::mkfifo(folder.path("fifo").c_str(), 0600), 0);
  for (const auto& [path, at_load, at_check] : std::initializer_list<std::array<std::string, 3>>{
           {folder.path("missing"), "file not found", "entity not found"},
           {folder.path("fifo"), "not a regular file", "not a regular file"},
           {folder.write("key", section("PRIVATE KEY", "YQ==")), "no certificate found",
            "no certificate found"},
           {folder.write("junk", section("CERTIFICATE", "YQ==")), "no usable certificate",
            "no usable certificate"},
           {folder.path("junk") + '\0', "cannot read: invalid input parameter", "invalid input parameter"},
       }) {
    EXPECT_EQ(load_ca_file(path).error(), at_load);
    EXPECT_EQ(ca_file_cache(path).error(), "ca_file: " + at_check);
  }
}

TEST(FileCache, ParsesEachVersionOfAFileOnce) {
  const TempDir folder;
  FileCache<std::string> cache(3, [](std::string_view bytes) { return Result<std::string>(bytes); });
  const std::string path = folder.write("file", "one");
  const auto first = cache.load(path).value();
  EXPECT_EQ(cache.load(path).value(), first);

  ASSERT_EQ(std::rename(folder.write("new", "two").c_str(), path.c_str()), 0);
  EXPECT_EQ(*cache.load(path).value(), "two");
  EXPECT_EQ(cache.load(folder.write("file", "four")).error(), "file is too large (more than 3 bytes)");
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
