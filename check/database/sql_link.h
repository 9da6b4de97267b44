// The connection of an SQL check. It words failures for the phase that the check is in: first the login,
// then the queries.
#pragma once

#include "check/frame/connection.h"

namespace glanth {

class SqlLink {
 public:
  explicit SqlLink(Connection& connection) : connection_(connection) {}

  // Has no deadline but the check's.
  Task<CheckResult<>> start_tls(const ClientConfig& tls, IpAddress server);

  Task<CheckResult<>> write(std::string bytes);

  // Reads no further, so that nothing sent in the clear can pass for part of a TLS session.
  Task<CheckResult<std::string>> read_exactly(size_t size);

  void end_login() { logged_in_ = true; }

  std::unexpected<CheckError> failure(std::string_view text) const;

  // A decoder's result, with its failure worded for the phase.
  template <typename T>
  CheckResult<T> decoded(Result<T> result) const {
    if (!result) return failure(result.error());
    return *std::move(result);
  }

 private:
  std::string_view io_prefix() const { return logged_in_ ? "query: " : "connect: "; }

  Connection& connection_;
  bool logged_in_ = false;
};

}  // namespace glanth
