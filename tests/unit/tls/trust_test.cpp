#include "tls/trust.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "tests/unit/support/temp_dir.h"
#include "tls/client_config.h"
#include "tls/pem.h"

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

using Key = CHandle<EVP_PKEY, EVP_PKEY_free>;

struct Issued {
  Certificate certificate;
  Key key;

  std::string der() const {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate.get(), &bytes);
    std::string copy(reinterpret_cast<char*>(bytes), size);
    OPENSSL_free(bytes);
    return copy;
  }
};

void extend(X509* certificate, int nid, const char* value) {
  const CHandle<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  ASSERT_TRUE(extension && X509_add_ext(certificate, extension.get(), -1) == 1);
}

// Signed by its issuer, or by itself without one.
Issued issue(const std::string& name, const Issued* issuer = nullptr) {
  Issued issued{Certificate(X509_new()), Key(EVP_EC_gen("P-256"))};
  X509* certificate = issued.certificate.get();
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer->certificate.get() : certificate));
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, issued.key.get());
  extend(certificate, NID_basic_constraints, name.ends_with(".test") ? "CA:FALSE" : "critical,CA:TRUE");
  if (name.ends_with(".test")) extend(certificate, NID_subject_alt_name, ("DNS:" + name).c_str());
  X509_sign(certificate, (issuer ? issuer : &issued)->key.get(), EVP_sha256());
  return issued;
}

TEST(Trust, FindsTheAnchorsOfAChainAmongMany) {
  const Issued root = issue("root");
  const Issued intermediate = issue("intermediate", &root);
  const Issued leaf = issue("leaf.test", &intermediate);
  const Issued stranger = issue("root");  // The same name, and another key.
  std::vector<std::string> unrelated;
  for (int number = 0; number < 500; ++number)
    unrelated.push_back(issue(fmt::format("other {}", number)).der());

  const auto verdict = [&](const std::vector<std::string>& anchors, const std::vector<std::string>& chain) {
    std::vector<std::string> all = unrelated;
    all.insert(all.begin() + 250, anchors.begin(), anchors.end());
    const ClientConfig config{.trust = std::make_shared<const Trust>(all), .server_name = "leaf.test"};
    return config.verify_chain(chain, IpAddress());
  };
  const Result<> passes;
  const Result<> refused = fail("invalid peer certificate: unable to get local issuer certificate");
  EXPECT_EQ(verdict({root.der()}, {leaf.der(), intermediate.der()}), passes);
  EXPECT_EQ(verdict({intermediate.der()}, {leaf.der()}), passes);
  EXPECT_EQ(verdict({leaf.der()}, {leaf.der()}), passes);
  EXPECT_EQ(verdict({stranger.der()}, {leaf.der(), intermediate.der()}),
            fail("invalid peer certificate: certificate signature failure"));
  EXPECT_EQ(verdict({}, {leaf.der(), intermediate.der()}), refused);
}

}  // namespace
}  // namespace glanth
