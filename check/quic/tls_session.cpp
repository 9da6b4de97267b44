/*
 * Sets up a GnuTLS client session for TLS 1.3 and ties it to an ngtcp2 connection, which then
 * drives the handshake. `attach_to` must come before the handshake: it creates the session, offers
 * the protocol names and registers `verify_peer`. GnuTLS calls that function with nothing but the
 * session, from which `owner` finds the way back to this object.
 */
#include "check/quic/tls_session.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <span>

#include "base/bytes.h"

namespace glanth::quic {
namespace {

// RFC 9001, sections 4.2, 5.3 and 8.4.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

CheckResult<> as_result(int code) {
  if (code < 0) return fail_error("tls: {}", gnutls_strerror(code));
  return {};
}

}  // namespace

CheckResult<> QuicTls::attach_to(ngtcp2_conn* connection) {
  connection_ = connection;
  link_.user_data = this;
  link_.get_conn = [](ngtcp2_crypto_conn_ref* link) {
    return static_cast<QuicTls*>(link->user_data)->connection_;
  };

  TRY(as_result(gnutls_certificate_allocate_credentials(OutParameter(credentials_))));
  TRY(as_result(gnutls_init(OutParameter(session_), GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA)));
  gnutls_session_t session = session_.get();
  // The GnuTLS helpers of ngtcp2 expect an `ngtcp2_crypto_conn_ref` here, not the object itself.
  // The session keeps the pointer, so `link_` must not move.
  gnutls_session_set_ptr(session, &link_);
  gnutls_session_set_verify_function(session, verify_peer);
  TRY(as_result(ngtcp2_crypto_gnutls_configure_client_session(session)));
  TRY(as_result(gnutls_priority_set_direct(session, kPriorities, nullptr)));
  // The session only borrows the credentials. They are declared before it in the class, so they
  // are destroyed after it.
  TRY(as_result(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_.get())));
  TRY(offer_protocols());
  // The server name extension carries DNS names only, so nothing is sent for an IP address.
  if (const std::string name = config_.peer_name(server_); !IpAddress::parse(name)) {
    TRY(as_result(gnutls_server_name_set(session, GNUTLS_NAME_DNS, name.data(), name.size())));
  }
  ngtcp2_conn_set_tls_native_handle(connection, session);
  return {};
}

// GnuTLS lends the name out of the session, hence the copy.
std::optional<std::string> QuicTls::alpn() const {
  gnutls_datum_t name{};
  if (gnutls_alpn_get_selected_protocol(session_.get(), &name) != 0) return std::nullopt;
  return std::string(byte_view(name.data, name.size));
}

QuicTls& QuicTls::owner(gnutls_session_t session) {
  return *static_cast<QuicTls*>(
      static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session))->user_data);
}

// GnuTLS gets only an error code, which ends the handshake; the reason is kept in `refusal_` for
// the caller. If the server sent no certificate, `count` is 0 and `verify_chain` judges an empty
// chain.
int QuicTls::verify_peer(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* sent = gnutls_certificate_get_peers(session, &count);
  std::vector<std::string> chain;
  for (const gnutls_datum_t& der : std::span(sent, count)) chain.emplace_back(byte_view(der.data, der.size));

  QuicTls& self = owner(session);
  const Result<> verdict = self.config_.verify_chain(chain, self.server_);
  if (verdict) return 0;
  self.refusal_ = verdict.error();
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// After a refusal GnuTLS would go on without any protocol, and the handshake could still succeed.
CheckResult<> QuicTls::offer_protocols() {
  std::vector<gnutls_datum_t> names;
  names.reserve(config_.alpn.size());
  for (std::string& name : config_.alpn) {
    // These entries point into `config_.alpn`; GnuTLS copies the names during the call below, so
    // `names` may go afterwards.
    names.push_back({unsigned_buffer(name), static_cast<unsigned>(name.size())});
  }
  if (gnutls_alpn_set_protocols(session_.get(), names.data(), static_cast<unsigned>(names.size()), 0) == 0) {
    return {};
  }
  return fail_error("tls: cannot offer more than 8 ALPN names, or one of more than 31 bytes");
}

}  // namespace glanth::quic
