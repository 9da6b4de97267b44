#include "tls/client_config.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/bytes.h"
#include "tls/file_cache.h"
#include "tls/pem.h"
#include "tls/trust.h"

namespace glanth {
namespace {

std::string library_error() {
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  ERR_clear_error();
  return reason ? reason : "unknown TLS failure";
}

std::string certificate_error(long code) {
  return fmt::format("invalid peer certificate: {}", X509_verify_cert_error_string(code));
}

bool expect_name(X509_VERIFY_PARAM* rules, const std::string& name) {
  if (const auto ip = IpAddress::parse(name)) {
    return X509_VERIFY_PARAM_set1_ip(rules, unsigned_data(ip->bytes()), ip->bytes().size()) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(rules,
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(rules, name.data(), name.size()) == 1;
}

bool offer_protocols(SSL* session, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) ByteWriter(list).u8(name.size()).bytes(name);
  return list.empty() ||
         SSL_set_alpn_protos(session, unsigned_data(list), static_cast<unsigned>(list.size())) == 0;
}

Result<> present(SSL* session, const ClientIdentity& identity) {
  for (const std::string& der : *identity.chain) {
    const Certificate certificate = parse_certificate(der);
    if (!certificate) return fail("the certificate cannot be parsed");
    const bool is_own = &der == identity.chain->data();
    if ((is_own ? SSL_use_certificate(session, certificate.get())
                : SSL_add1_chain_cert(session, certificate.get())) != 1) {
      return std::unexpected(library_error());
    }
  }
  const PrivateKey key = parse_private_key(identity.key->view());
  if (!key) return fail("the private key cannot be parsed");
  if (SSL_use_PrivateKey(session, key.get()) != 1 || SSL_check_private_key(session) != 1) {
    ERR_clear_error();
    return fail("the private key does not match the certificate");
  }
  return {};
}

using CertificateFiles = FileCache<std::vector<std::string>>;
using KeyFiles = FileCache<SecretBytes, read_secret_capped>;

CertificateFiles& client_cert_cache() {
  static CertificateFiles cache(kMaxClientFileSize, pem_certificates);
  return cache;
}

KeyFiles& client_key_cache() {
  static KeyFiles cache(kMaxClientFileSize, pem_private_key);
  return cache;
}

CheckResult<ClientIdentity> identity_of(const ClientCertificateFiles& files,
                                        const CertificateFiles::Loaded& chain, const KeyFiles::Loaded& key) {
  if (!chain) return fail_error("{}", file_load_failure("tls_cert_file", files.tls_cert_file, chain.error()));
  if (!key) return fail_error("{}", file_load_failure("tls_key_file", files.tls_key_file, key.error()));
  return ClientIdentity{*chain, *key};
}

Task<CheckResult<ClientIdentity>> load_identity(ClientCertificateFiles files, ReadLimit read_by) {
  const auto chain = co_await client_cert_cache().load(files.tls_cert_file, read_by);
  if (!chain) co_return identity_of(files, chain, {});
  co_return identity_of(files, chain, co_await client_key_cache().load(files.tls_key_file, read_by));
}

CheckResult<SharedTrust> usable(const Result<SharedTrust>& ca_file) {
  if (!ca_file) return fail_error("{}", ca_file.error());
  return *ca_file;
}

CheckResult<SharedTrust> usable(const SharedTrust& system) {
  if (!system->has_anchors()) return fail_error("tls: no system CA certificates found; set ca_file");
  return system;
}

Task<CheckResult<SharedTrust>> choose_trust(TlsOptions options, ReadLimit read_by) {
  if (!options.tls_verify) co_return no_roots();
  if (options.ca_file) co_return usable(co_await ca_file_cache(*options.ca_file, read_by));
  co_return usable(co_await system_roots());
}

CheckResult<SharedTrust> choose_known_trust(const TlsOptions& options) {
  if (!options.tls_verify) return no_roots();
  if (options.ca_file) return usable(known_ca_file(*options.ca_file));
  return usable(known_system_roots());
}

CheckResult<SharedTrust> choose_trust_now(const TlsOptions& options, ReadLimit read_by) {
  if (!options.tls_verify) return no_roots();
  if (options.ca_file) return usable(ca_file_cache_now(*options.ca_file, read_by));
  return usable(system_roots_now());
}

CheckResult<ClientConfig> assemble(const TlsOptions& options, std::optional<ClientIdentity> identity,
                                   SharedTrust trust) {
  ClientConfig config{.trust = std::move(trust),
                      .verify = options.tls_verify,
                      .server_name = options.server_name,
                      .identity = std::move(identity)};
  if (config.identity) {
    if (const auto trial = config.new_session(IpAddress()); !trial) {
      return fail_error("tls_key_file: {}", trial.error());
    }
  }
  return config;
}

}  // namespace

void FreeSession::operator()(SSL* session) const {
  SSL_free(session);
}

std::string ClientConfig::peer_name(const IpAddress& target) const {
  std::string name = server_name.value_or(target.to_string());
  if (name.ends_with('.')) name.pop_back();
  return name;
}

Result<TlsSession> ClientConfig::new_session(const IpAddress& target) const {
  ERR_clear_error();
  TlsSession session(SSL_new(trust->context()));
  const std::string name = peer_name(target);
  const bool ready = session && expect_name(SSL_get0_param(session.get()), name) &&
                     (IpAddress::parse(name) || SSL_set_tlsext_host_name(session.get(), name.c_str()) == 1) &&
                     offer_protocols(session.get(), alpn);
  if (!ready) return std::unexpected(library_error());
  if (identity) TRY(present(session.get(), *identity));
  SSL_set_verify(session.get(), verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  SSL_set_connect_state(session.get());
  return session;
}

Result<> ClientConfig::verify_chain(const std::vector<std::string>& chain, const IpAddress& target) const {
  if (!verify) return {};
  if (chain.empty()) return fail("peer sent no certificates");
  const CertificateStack sent(sk_X509_new_null());
  for (const std::string& der : chain) {
    Certificate certificate = parse_certificate(der);
    if (!certificate) return fail("invalid peer certificate: bad encoding");
    sk_X509_push(sent.get(), certificate.release());
  }
  const CHandle<X509_STORE_CTX, X509_STORE_CTX_free> check(X509_STORE_CTX_new());
  X509_STORE* anchors = SSL_CTX_get_cert_store(trust->context());
  const bool ready =
      check && X509_STORE_CTX_init(check.get(), anchors, sk_X509_value(sent.get(), 0), sent.get()) == 1 &&
      X509_STORE_CTX_set_default(check.get(), "ssl_server") == 1 &&
      expect_name(X509_STORE_CTX_get0_param(check.get()), peer_name(target));
  if (!ready) return std::unexpected(library_error());
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(check.get()),
                                   SSL_CTX_get_security_level(trust->context()));
  if (trust->verify(check.get())) return {};
  return std::unexpected(certificate_error(X509_STORE_CTX_get_error(check.get())));
}

Task<CheckResult<ClientConfig>> build_client_config(TlsOptions options,
                                                    std::optional<ClientCertificateFiles> files,
                                                    ReadLimit read_by) {
  std::optional<ClientIdentity> identity;
  if (files) {
    CO_TRY_ASSIGN(identity, co_await load_identity(*files, read_by));
  }
  CO_TRY_ASSIGN(SharedTrust trust, co_await choose_trust(options, read_by));
  co_return assemble(options, std::move(identity), std::move(trust));
}

FileVerdict load_client_cert_file(const std::string& path, ReadLimit read_by) {
  TRY(client_cert_cache().validate(path, read_by));
  return {};
}

FileVerdict load_client_key_file(const std::string& path, ReadLimit read_by) {
  TRY(client_key_cache().validate(path, read_by));
  return {};
}

CheckResult<ClientConfig> known_client_config(const TlsOptions& options) {
  TRY_ASSIGN(SharedTrust trust, choose_known_trust(options));
  return assemble(options, std::nullopt, std::move(trust));
}

CheckResult<ClientConfig> build_client_config_now(const TlsOptions& options,
                                                  const std::optional<ClientCertificateFiles>& files,
                                                  ReadLimit read_by) {
  std::optional<ClientIdentity> identity;
  if (files) {
    TRY_ASSIGN(identity, identity_of(*files, client_cert_cache().load_now(files->tls_cert_file, read_by),
                                     client_key_cache().load_now(files->tls_key_file, read_by)));
  }
  TRY_ASSIGN(SharedTrust trust, choose_trust_now(options, read_by));
  return assemble(options, std::move(identity), std::move(trust));
}

std::string tls_failure_text(const SSL* session) {
  if (ERR_GET_REASON(ERR_peek_last_error()) != SSL_R_CERTIFICATE_VERIFY_FAILED) return library_error();
  ERR_clear_error();
  return certificate_error(SSL_get_verify_result(session));
}

}  // namespace glanth
