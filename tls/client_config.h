// Everything that one TLS connection is made from, with its files already read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/check_error.h"
#include "base/file.h"
#include "base/secret_bytes.h"
#include "runtime/task.h"
#include "tls/options.h"

struct ssl_st;

namespace glanth {

class Trust;

struct FreeSession {
  void operator()(ssl_st* session) const;
};
using TlsSession = std::unique_ptr<ssl_st, FreeSession>;

struct ClientCertificateFiles {
  std::string tls_cert_file;
  std::string tls_key_file;
};

struct ClientIdentity {
  std::shared_ptr<const std::vector<std::string>> chain;
  std::shared_ptr<const SecretBytes> key;  // DER
};

struct ClientConfig {
  std::shared_ptr<const Trust> trust;  // Another object after the CA file has changed.
  bool verify = true;
  std::optional<std::string> server_name;
  std::optional<ClientIdentity> identity;
  std::vector<std::string> alpn;

  // The name that the certificate must have. It is sent to the server unless it is an IP address.
  std::string peer_name(const IpAddress& target) const;

  // A client session that has not begun its handshake.
  Result<TlsSession> new_session(const IpAddress& target) const;

  // Judges a chain (DER, the server's own first) that another TLS library received, by the same rules.
  Result<> verify_chain(const std::vector<std::string>& chain, const IpAddress& target) const;
};

inline constexpr size_t kMaxClientFileSize = 1 << 20;

// Every failure is of class Error. Files are read and parsed off the loop, one read of a file at a time
// however many checks wait for it, and parsed once for each version. A file whose read has not ended by
// `read_by` fails with a text that names it; parsing a changed one is waited for.
Task<CheckResult<ClientConfig>> build_client_config(TlsOptions options,
                                                    std::optional<ClientCertificateFiles> files = {},
                                                    ReadLimit read_by = {});

// Without a client certificate, from what the last loads kept and without a look at any file: for a check
// whose files `build_client_config` has just made current.
CheckResult<ClientConfig> known_client_config(const TlsOptions& options);

// The same, blocking: for loading a configuration or testing options.
CheckResult<ClientConfig> build_client_config_now(const TlsOptions& options,
                                                  const std::optional<ClientCertificateFiles>& files = {},
                                                  ReadLimit read_by = {});

// Validators of `tls_cert_file` and `tls_key_file`, which keep what they parsed for the checks.
FileVerdict load_client_cert_file(const std::string& path, ReadLimit read_by);
FileVerdict load_client_key_file(const std::string& path, ReadLimit read_by);

// The reason for a call on this session that has just failed.
std::string tls_failure_text(const ssl_st* session);

}  // namespace glanth
