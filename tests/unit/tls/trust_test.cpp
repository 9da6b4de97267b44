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
  // A subject, and nothing of the key or the signature after it.
  const std::string keyless =
      dir.write("keyless",
                "-----BEGIN CERTIFICATE-----\nMB4wHKADAgECAgEBMAAwADAAMAwxCjAIBgNVBAMMAWE=\n-----END "
                "CERTIFICATE-----\n");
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
      {keyless, both("no usable certificate")},
  };
  for (const auto& [path, texts] : cases) {
    EXPECT_EQ(load_ca_file(path, {}), FileVerdict(fail("{}", texts.first)));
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

void extend(X509* certificate, int nid, const char* value, X509V3_CTX* context = nullptr) {
  const CHandle<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, context, nid, value));
  ASSERT_TRUE(extension && X509_add_ext(certificate, extension.get(), -1) == 1);
}

struct Shape {
  long valid_from = -3600;  // Seconds from now.
  long valid_to = 3600;
  bool has_key_ids = false;
  const char* name_constraints = nullptr;
};

// Signed by its issuer, or by itself without one.
Issued issue(const std::string& name, const Issued* issuer = nullptr, const Shape& shape = {}) {
  Issued issued{Certificate(X509_new()), Key(EVP_EC_gen("P-256"))};
  X509* certificate = issued.certificate.get();
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), shape.valid_from);
  X509_gmtime_adj(X509_getm_notAfter(certificate), shape.valid_to);
  X509_set_pubkey(certificate, issued.key.get());
  extend(certificate, NID_basic_constraints, name.ends_with(".test") ? "CA:FALSE" : "critical,CA:TRUE");
  if (name.ends_with(".test")) extend(certificate, NID_subject_alt_name, ("DNS:" + name).c_str());
  if (shape.name_constraints) extend(certificate, NID_name_constraints, shape.name_constraints);
  if (shape.has_key_ids) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
    extend(certificate, NID_subject_key_identifier, "hash", &context);
    extend(certificate, NID_authority_key_identifier, "keyid:always", &context);
  }
  X509_sign(certificate, (issuer ? issuer : &issued)->key.get(), EVP_sha256());
  return issued;
}

// Each as a store that held every certificate of the file judged it.
TEST(Trust, FindsTheAnchorsOfAChainAmongMany) {
  const Issued root = issue("root");
  const Issued intermediate = issue("intermediate", &root);
  const Issued leaf = issue("leaf.test", &intermediate);
  const Issued stranger = issue("root");  // The same name, and another key.
  const Shape with_key_ids{.has_key_ids = true};
  const Issued retired = issue("rekeyed", nullptr, with_key_ids);
  const Issued rekeyed = issue("rekeyed", nullptr, with_key_ids);
  const Issued rekeyed_leaf = issue("leaf.test", &rekeyed, with_key_ids);
  const Issued expired = issue("expired", nullptr, {.valid_from = -7200, .valid_to = -3600});
  const Issued expired_leaf = issue("leaf.test", &expired);
  const Issued bounded = issue("bounded", nullptr, {.name_constraints = "critical,permitted;DNS:.example"});
  const Issued bounded_leaf = issue("leaf.test", &bounded);
  const Issued self_signed = issue("leaf.test");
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
  const auto refused = [](const char* reason) { return fail("invalid peer certificate: {}", reason); };
  const char* no_issuer = "unable to get local issuer certificate";
  const char* bad_signature = "certificate signature failure";
  const struct {
    std::vector<std::string> anchors;
    std::vector<std::string> chain;
    Result<> expected;
  } cases[] = {
      {{root.der()}, {leaf.der(), intermediate.der()}, passes},
      {{root.der()}, {leaf.der()}, refused(no_issuer)},
      {{intermediate.der()}, {leaf.der()}, passes},
      {{intermediate.der()}, {leaf.der(), intermediate.der()}, passes},
      {{root.der(), intermediate.der()}, {leaf.der()}, passes},
      {{intermediate.der(), root.der()}, {leaf.der(), intermediate.der()}, passes},
      {{retired.der(), rekeyed.der()}, {rekeyed_leaf.der()}, passes},
      {{rekeyed.der(), retired.der()}, {rekeyed_leaf.der()}, passes},
      {{retired.der()}, {rekeyed_leaf.der()}, refused(no_issuer)},
      {{root.der(), stranger.der()}, {leaf.der(), intermediate.der()}, passes},
      {{stranger.der(), root.der()}, {leaf.der(), intermediate.der()}, refused(bad_signature)},
      {{stranger.der()}, {leaf.der(), intermediate.der()}, refused(bad_signature)},
      {{expired.der()}, {expired_leaf.der()}, refused("certificate has expired")},
      {{bounded.der()}, {bounded_leaf.der()}, refused("permitted subtree violation")},
      {{self_signed.der()}, {self_signed.der()}, passes},
      {{}, {self_signed.der()}, refused("self-signed certificate")},
      {{}, {leaf.der(), intermediate.der()}, refused(no_issuer)},
  };
  for (size_t number = 0; number < std::size(cases); ++number) {
    EXPECT_EQ(verdict(cases[number].anchors, cases[number].chain), cases[number].expected)
        << "case " << number;
  }
}

}  // namespace
}  // namespace glanth
