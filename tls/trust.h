// Whom a TLS client believes: the certificates of a CA file, those of the system, or anybody. Any thread may
// use what is here.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/c_handle.h"
#include "base/result.h"

namespace glanth {

class Trust {
 public:
  // Every certificate that parses is an anchor, whether or not it is a root.
  explicit Trust(const std::vector<std::string>& der_certificates);

  bool has_anchors() const { return has_anchors_; }

  // Connections made from it offer TLS 1.2 and 1.3 and resume no session.
  SSL_CTX* context() const { return context_.get(); }

 private:
  CHandle<SSL_CTX, SSL_CTX_free> context_;
  bool has_anchors_ = false;
};

using SharedTrust = std::shared_ptr<const Trust>;

// Tests a `ca_file` option, and keeps nothing.
Result<> load_ca_file(const std::string& path);

// The same object for as long as the file is unchanged. A failure begins with "ca_file: ".
Result<SharedTrust> ca_file_cache(const std::string& path);

// Loaded by the first call and never again. SSL_CERT_FILE and SSL_CERT_DIR replace the usual places.
const SharedTrust& system_roots();

// For connections that do not verify.
const SharedTrust& no_roots();

}  // namespace glanth
