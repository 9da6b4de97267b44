// What a CA file costs to parse, for files of 1,000 and of 8,000 certificates.

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "tls/pem.h"
#include "tls/trust.h"

namespace glanth {
namespace {

// In seconds, the unit of X509_gmtime_adj: thirty days.
constexpr long kValidFor = 86400L * 30;

using Memory = CHandle<BIO, BIO_free>;

// OpenSSL reports failure through return values. Throwing stops the run before a short or broken
// file can be timed.
void require(bool done) {
  if (!done) throw std::runtime_error("cannot make a certificate");
}

// Authorities of one key, each with a name of its own.
std::string authorities(int count) {
  // One key signs them all, so the setup pays for key generation once.
  const PrivateKey key(EVP_EC_gen("P-256"));
  require(key != nullptr);
  const Memory pem(BIO_new(BIO_s_mem()));
  for (int number = 0; number < count; ++number) {
    const Certificate certificate(X509_new());
    const std::string name = fmt::format("authority {}", number);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(name.data()),
                                       static_cast<int>(name.size()), -1, 0) == 1);
    // The issuer is the certificate's own subject, so each is self-signed. The signature covers
    // the other fields, so signing must follow them, and writing must follow signing.
    require(X509_set_issuer_name(certificate.get(), subject) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), number + 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidFor) != nullptr &&
            X509_set_pubkey(certificate.get(), key.get()) == 1 &&
            X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0 &&
            PEM_write_bio_X509(pem.get(), certificate.get()) == 1);
  }
  char* text = nullptr;
  // This pointer leads into the BIO's own memory. The returned string copies the bytes before the
  // BIO is freed.
  const long size = BIO_get_mem_data(pem.get(), &text);
  return {text, static_cast<size_t>(size)};
}

void parse_ca_file(benchmark::State& state) {
  const std::string text = authorities(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The text is made outside the loop, so only parsing, building the trust and destroying it are
    // timed.
    const Trust trust(pem_certificates(text).value());
    benchmark::DoNotOptimize(trust.has_anchors());
  }
}

BENCHMARK(parse_ca_file)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glanth

BENCHMARK_MAIN();
