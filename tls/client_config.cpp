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
  const PrivateKey key = parse_private_key(*identity.key);
  if (!key) return fail("the private key cannot be parsed");
  if (SSL_use_PrivateKey(session, key.get()) != 1 || SSL_check_private_key(session) != 1) {
    ERR_clear_error();
    return fail("the private key does not match the certificate");
  }
  return {};
}

CheckResult<ClientIdentity> load_identity(const ClientCertificateFiles& files) {
  static FileCache<std::vector<std::string>> client_cert_cache(kMaxClientFileSize, pem_certificates);
  static FileCache<std::string> client_key_cache(kMaxClientFileSize, pem_private_key);
  const auto chain = client_cert_cache.load(files.tls_cert_file);
  if (!chain) return fail_error("tls_cert_file: {}", chain.error());
  const auto key = client_key_cache.load(files.tls_key_file);
  if (!key) return fail_error("tls_key_file: {}", key.error());
  return ClientIdentity{*chain, *key};
}

CheckResult<SharedTrust> choose_trust(const TlsOptions& options) {
  if (!options.tls_verify) return no_roots();
  if (options.ca_file) {
    const auto trust = ca_file_cache(*options.ca_file);
    if (!trust) return fail_error("{}", trust.error());
    return *trust;
  }
  if (!system_roots()->has_anchors()) return fail_error("tls: no system CA certificates found; set ca_file");
  return system_roots();
}

void free_stack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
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
  const CHandle<STACK_OF(X509), free_stack> sent(sk_X509_new_null());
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
  if (X509_verify_cert(check.get()) == 1) return {};
  return std::unexpected(certificate_error(X509_STORE_CTX_get_error(check.get())));
}

CheckResult<ClientConfig> build_client_config(const TlsOptions& options,
                                              const std::optional<ClientCertificateFiles>& files) {
  ClientConfig config{.verify = options.tls_verify, .server_name = options.server_name};
  if (files) {
    TRY_ASSIGN(config.identity, load_identity(*files));
  }
  TRY_ASSIGN(config.trust, choose_trust(options));
  if (files) {
    if (const auto trial = config.new_session(IpAddress()); !trial) {
      return fail_error("tls_key_file: {}", trial.error());
    }
  }
  return config;
}

std::string tls_failure_text(const SSL* session) {
  if (ERR_GET_REASON(ERR_peek_last_error()) != SSL_R_CERTIFICATE_VERIFY_FAILED) return library_error();
  ERR_clear_error();
  return certificate_error(SSL_get_verify_result(session));
}

}  // namespace glanth
