#include "tls/trust.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <new>

#include "base/ascii.h"
#include "tls/file_cache.h"
#include "tls/pem.h"

namespace glanth {
namespace {

constexpr size_t kMaxCaFileSize = 8 << 20;

using Certificates = std::vector<std::string>;

Result<Trust> parse_ca_file(std::string_view text) {
  TRY_ASSIGN(const Certificates certificates, pem_certificates(text));
  return Trust(certificates);
}

void add_file(const std::string& path, Certificates& all) {
  const auto text = open_capped(path, kMaxCaFileSize);
  if (!text) return;
  for (std::string& der : pem_certificates(*text).value_or(Certificates())) all.push_back(std::move(der));
}

void add_directory(std::string_view path, Certificates& all) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(path, error); entry != end(entry); entry.increment(error)) {
    add_file(entry->path(), all);
  }
}

Certificates system_certificates() {
  Certificates all;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* directories = std::getenv("SSL_CERT_DIR");
  if (!file && !directories) {
    add_file(X509_get_default_cert_file(), all);
    if (all.empty()) add_directory(X509_get_default_cert_dir(), all);
  }
  if (file) add_file(file, all);
  if (directories) {
    for (const std::string_view directory : split(directories, ':')) add_directory(directory, all);
  }
  return all;
}

}  // namespace

Trust::Trust(const Certificates& der_certificates) : context_(SSL_CTX_new(TLS_client_method())) {
  if (!context_) throw std::bad_alloc();
  SSL_CTX_set_min_proto_version(context(), TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(context(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(context(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Otherwise one read would consume records without data for as long as a server sends them.
  SSL_CTX_clear_mode(context(), SSL_MODE_AUTO_RETRY);

  X509_STORE* store = SSL_CTX_get_cert_store(context());
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  for (const std::string& der : der_certificates) {
    const Certificate certificate = parse_certificate(der);
    if (certificate && X509_STORE_add_cert(store, certificate.get()) == 1) has_anchors_ = true;
  }
}

Result<> load_ca_file(const std::string& path) {
  TRY_ASSIGN(const std::string text, read_absolute_file(path, kMaxCaFileSize));
  TRY_ASSIGN(const Trust trust, parse_ca_file(text));
  if (!trust.has_anchors()) return fail("no usable certificate");
  return {};
}

Result<SharedTrust> ca_file_cache(const std::string& path) {
  static FileCache<Trust> cache(kMaxCaFileSize, parse_ca_file);
  auto trust = cache.load(path);
  if (!trust) return fail("ca_file: {}", trust.error());
  if (!(*trust)->has_anchors()) return fail("ca_file: no usable certificate");
  return trust;
}

const SharedTrust& system_roots() {
  static const SharedTrust trust = std::make_shared<const Trust>(system_certificates());
  return trust;
}

const SharedTrust& no_roots() {
  static const SharedTrust trust = std::make_shared<const Trust>(Certificates());
  return trust;
}

}  // namespace glanth
