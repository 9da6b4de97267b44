#include "tls/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

TEST(CaFile, SaysWhatIsWrongAtLoadAndAtCheckTime) {
  const TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const size_t cap = 8 * 1024 * 1024;
  const std::string malformed =
      dir.write("malformed", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  const auto both = [](std::string text) { return std::pair(text, text); };
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {dir.path("missing"), {"file not found", "entity not found"}},
      {malformed + '\0', {"cannot read: invalid input parameter", "invalid input parameter"}},
      {dir.path("fifo"), both("not a regular file")},
      {dir.write("largest", std::string(cap, ' ')), both("no certificate found")},
      {dir.write("larger", std::string(cap + 1, ' ')), both("file is too large (more than 8388608 bytes)")},
      {dir.write("key", "-----BEGIN PRIVATE KEY-----\nYQ==\n-----END PRIVATE KEY-----\n"),
       both("no certificate found")},
      {malformed, both("no usable certificate")},
  };
  for (const auto& [path, texts] : cases) {
    EXPECT_EQ(load_ca_file(path), fail("{}", texts.first));
    EXPECT_EQ(ca_file_cache_now(path), fail("ca_file: {}", texts.second));
  }
}

}  // namespace
}  // namespace glanth
