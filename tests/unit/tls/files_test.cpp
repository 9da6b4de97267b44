#include <gmock/gmock.h>
#include <openssl/pem.h>

#include <atomic>
#include <fstream>
#include <latch>

#include "runtime/deadline.h"
#include "runtime/job.h"
#include "runtime/loop.h"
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

// Through base64 and DER in wiped storage, a key comes out as the one that went in.
TEST(Pem, DecodesAUsablePrivateKey) {
  const PrivateKey key(EVP_EC_gen("P-256"));
  const CHandle<BIO, BIO_free> text(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PrivateKey(text.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(text.get(), &data);
  const Result<SecretBytes> der = pem_private_key(std::string_view(data, static_cast<size_t>(size)));
  ASSERT_TRUE(der) << der.error();
  const PrivateKey parsed = parse_private_key(der->view());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(EVP_PKEY_eq(parsed.get(), key.get()), 1);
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

// As a load holds the reads that it began, so that it reads each file once however often it waits for it.
TEST(FileCache, TakesTheReadThatIsHeldUntilItIsLetGo) {
  const TempDir folder;
  FileCache<std::string> cache(3, [](std::string_view bytes) { return Result<std::string>(bytes); });
  const std::string path = folder.write("file", "one");
  auto held = cache.start(path);
  EXPECT_EQ(*cache.load_now(path).value(), "one");

  ASSERT_EQ(std::rename(folder.write("new", "two").c_str(), path.c_str()), 0);
  EXPECT_EQ(*cache.load_now(path).value(), "one");
  held.reset();
  EXPECT_EQ(*cache.load_now(path).value(), "two");
}

std::string growing_file;

// As if the file were written to between the read and its end.
Result<std::string> parse_and_append(std::string_view bytes) {
  std::ofstream(growing_file, std::ios::app) << "+";
  return std::string(bytes);
}

TEST(FileCache, TakesAFileThatChangedWhileItWasReadForItsOldVersion) {
  const TempDir folder;
  growing_file = folder.write("file", "one");
  FileCache<std::string> cache(16, parse_and_append);
  EXPECT_EQ(*cache.load_now(growing_file).value(), "one");
  EXPECT_EQ(*cache.load_now(growing_file).value(), "one+");
}

std::atomic<int> parses;
std::latch parsing_may_end(1);

Result<std::string> parse_when_let(std::string_view bytes) {
  ++parses;
  parsing_may_end.wait();
  return std::string(bytes);
}

using Loaded = FileCache<std::string>::Loaded;

Task<> load_into(FileCache<std::string>& cache, std::string path, Loaded& loaded) {
  loaded = co_await cache.load(std::move(path));
}

Task<std::array<Loaded, 3>> load_while_parsing(FileCache<std::string>& cache, std::string path) {
  std::array<Loaded, 3> loaded;
  Job first(load_into(cache, path, loaded[0]));
  Job second(load_into(cache, path, loaded[1]));
  const auto abandoned = co_await with_deadline(monotonic_now(), cache.load(path));
  EXPECT_FALSE(abandoned.has_value());
  parsing_may_end.count_down();
  co_await first.join();
  co_await second.join();
  loaded[2] = co_await cache.load(path);
  co_return loaded;
}

TEST(FileCache, SharesOneLoadAmongItsWaitersAndFinishesItForNone) {
  const TempDir folder;
  FileCache<std::string> cache(3, parse_when_let);
  Loop loop;
  const auto loaded = loop.run(load_while_parsing(cache, folder.write("file", "one")));
  EXPECT_EQ(parses, 1);
  for (const Loaded& each : loaded) EXPECT_EQ(each.value(), loaded[0].value());
  EXPECT_EQ(*loaded[0].value(), "one");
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
