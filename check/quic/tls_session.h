// The TLS side of a QUIC connection. It runs on GnuTLS, since OpenSSL 3 has no interface for QUIC, but the
// server's certificate is judged by the same rules as in every other check.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/c_handle.h"
#include "tls/client_config.h"

namespace glanth::quic {

class QuicTls {
 public:
  QuicTls(ClientConfig config, const IpAddress& server) : config_(std::move(config)), server_(server) {}
  QuicTls(const QuicTls&) = delete;
  QuicTls& operator=(const QuicTls&) = delete;

  // The connection must not outlive this.
  CheckResult<> attach_to(ngtcp2_conn* connection);

  // The application protocol that the server chose.
  std::optional<std::string> alpn() const;

  // Why the server's certificate was refused; empty if it was not.
  const std::string& refusal() const { return refusal_; }

 private:
  static QuicTls& owner(gnutls_session_t session);
  static int verify_peer(gnutls_session_t session);
  CheckResult<> offer_protocols();

  ClientConfig config_;
  IpAddress server_;
  std::string refusal_;
  ngtcp2_conn* connection_ = nullptr;
  ngtcp2_crypto_conn_ref link_{};
  CHandle<gnutls_certificate_credentials_st, gnutls_certificate_free_credentials> credentials_;
  CHandle<gnutls_session_int, gnutls_deinit> session_;
};

}  // namespace glanth::quic
