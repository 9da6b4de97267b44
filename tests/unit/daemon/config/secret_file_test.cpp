/*
 * Checks that a secret file is accepted only with a fitting size, type and mode, and that its
 * contents come back without one final line feed.
 */
#include "daemon/config/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

TEST(SecretFile, LosesOneLineFeedAndMustBeOfAFittingSize) {
  const TempDir dir;
  const std::string secret(32, 's');
  const auto check = [&](const std::string& contents) {
    return check_secret_file(dir.write("key", contents));
  };
  EXPECT_EQ(check(secret + "\n"), secret);
  // Just the last byte goes; a carriage return or a second line feed stays part of the secret.
  EXPECT_EQ(check(secret + "\r\n\n"), secret + "\r\n");
  EXPECT_EQ(check(secret.substr(1) + "\n"), fail("secret must be at least 32 bytes (has 31)"));
  EXPECT_TRUE(check(std::string(65536, 's')));
  EXPECT_EQ(check(std::string(65537, 's')), fail("{} is too large (more than 65536 bytes)", dir.path("key")));
}

TEST(SecretFile, MustBeAPrivateRegularFile) {
  const TempDir dir;
  const std::string path = dir.write("key", std::string(32, 's'));
  const auto check = [&](mode_t mode) {
    ::chmod(path.c_str(), mode);
    return check_secret_file(path);
  };
  EXPECT_TRUE(check(0640));
  // 0646 is both readable and writable by others; reading is reported first.
  EXPECT_EQ(check(0646), fail("{} must not be readable by other users (chmod o-r)", path));
  EXPECT_EQ(check(0620), fail("{} must not be writable by group or other users (chmod go-w)", path));

  const std::string fifo = dir.path("fifo");
  // A plain blocking open of a FIFO would wait for a writer and hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(check_secret_file(fifo), fail("{} is not a regular file", fifo));
}

}  // namespace
}  // namespace glanth
