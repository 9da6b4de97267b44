/*
 * Passes an SQL check's traffic to its connection and puts the current phase in front of each
 * failure.
 */
#include "check/database/sql_link.h"

namespace glanth {

Task<CheckResult<>> SqlLink::start_tls(const ClientConfig& tls, IpAddress server) {
  co_return in_phase("tls: ", co_await connection_.stream().start_tls(tls, server));
}

Task<CheckResult<>> SqlLink::write(std::string bytes) {
  co_return co_await connection_.send(io_prefix(), bytes);
}

Task<CheckResult<std::string>> SqlLink::read_exactly(size_t size) {
  const IoResult<> read = co_await connection_.fill_to(size);
  // A close during login is worded "auth: connection closed", since the server may be refusing it;
  // other read errors then get "connect: ".
  if (!read && read.error().kind() == IoError::Kind::UnexpectedEof) co_return failure("connection closed");
  CO_TRY(in_phase(io_prefix(), read));
  co_return connection_.take(size);
}

std::unexpected<CheckError> SqlLink::failure(std::string_view text) const {
  return fail_down("{}{}", logged_in_ ? "query: " : "auth: ", text);
}

}  // namespace glanth
