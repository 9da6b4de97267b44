// Whom a TLS client believes: the certificates of a CA file, those of the system, or anybody. Any thread may
// use what is here.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/c_handle.h"
#include "base/file.h"
#include "base/result.h"
#include "runtime/task.h"

namespace glanth {

class Trust {
 public:
  // Every certificate is an anchor, whether or not it is a root. They are parsed once, here, in time in
  // proportion to their number.
  explicit Trust(const std::vector<std::string>& der_certificates);
  Trust(Trust&& other) noexcept;
  Trust& operator=(Trust&& other) noexcept;
  ~Trust();

  bool has_anchors() const;

  // Connections made from it offer TLS 1.2 and 1.3, resume no session, and are judged by `verify`.
  SSL_CTX* context() const { return context_.get(); }

  // X509_verify_cert for a store context made from the store of `context()`, against these anchors.
  bool verify(X509_STORE_CTX* check) const;

  struct Anchors;

 private:
  CHandle<SSL_CTX, SSL_CTX_free> context_;
  std::unique_ptr<const Anchors> anchors_;  // Where the context's callback finds them.
};

using SharedTrust = std::shared_ptr<const Trust>;

// Tests a `ca_file` option, and keeps what it parsed for the checks.
FileVerdict load_ca_file(const std::string& path, ReadLimit read_by);

// The same object for as long as the file is unchanged. A failure begins with "ca_file: ", or with
// "ca_file: {path}: " for a file whose read has not ended by `read_by`. Parsing a changed file is waited for.
Task<Result<SharedTrust>> ca_file_cache(std::string path, ReadLimit read_by = {});

// The same, blocking.
Result<SharedTrust> ca_file_cache_now(const std::string& path, ReadLimit read_by = {});

// What the last load of the path that succeeded gave, without a look at the file.
Result<SharedTrust> known_ca_file(const std::string& path);

// Begins the read that a later load of the CA file shares, with no wait. While the caller holds what it
// gives, a blocking load takes what that read found.
std::shared_ptr<const void> start_reading_ca_file(const std::string& path);

// Whether a read of the file has been under way for `longest`, without a look at it.
bool ca_file_read_hangs(const std::string& path, Duration longest);

// From the last load that found them. One that found none, or missed a file for want of descriptors or
// memory, is made again by a later call, at most once a second, on the blocking pool. SSL_CERT_FILE and
// SSL_CERT_DIR replace the usual places.
Task<SharedTrust> system_roots();

// The same, blocking.
SharedTrust system_roots_now();

// What the last load found, without another; none before the first.
SharedTrust known_system_roots();

// For connections that do not verify.
const SharedTrust& no_roots();

}  // namespace glanth
