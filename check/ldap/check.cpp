#include "check/ldap/check.h"

#include "check/frame/connection.h"
#include "check/frame/secret_file.h"
#include "check/ldap/messages.h"

namespace glanth {
namespace {

using namespace ldap;

// How the failure to get a response is worded.
struct Phase {
  std::string_view prefix;
  std::string_view closed;
};

constexpr std::string_view kIoPrefix = "connect: ";
constexpr Phase kStartTls{"tls: StartTLS refused: ", "tls: StartTLS refused: connection closed"};
constexpr Phase kBind{"query: ", "connect: connection closed by the server"};

// Reads no byte beyond the response, so that nothing sent in the clear can pass for part of a TLS session.
Task<CheckResult<LdapResult>> exchange(Connection& connection, std::string request, Phase phase) {
  CO_TRY(co_await connection.send(kIoPrefix, request));
  while (true) {
    const auto size = ldap_frame_length(connection.buffered());
    if (!size) co_return fail_down("{}{}", phase.prefix, size.error());
    if (*size <= connection.buffered().size()) break;
    const IoResult<> read = co_await connection.fill_to(*size);
    if (!read && read.error().kind() == IoError::Kind::UnexpectedEof) co_return fail_down("{}", phase.closed);
    CO_TRY(in_phase(kIoPrefix, read));
  }
  auto result = ldap_read_result(connection.take(connection.buffered().size()));
  if (!result) co_return fail_down("{}{}", phase.prefix, result.error());
  co_return *std::move(result);
}

Result<> judge_starttls(const LdapResult& result) {
  if (result.operation != kExtendedResponse) {
    return fail("unexpected response (tag 0x{:02x})", result.operation);
  }
  if (result.message_id == kUnsolicitedId) {
    return fail("notice of disconnection: {}", ldap_result_name(result));
  }
  if (result.message_id != kFirstId) return fail("response for messageID {}, want 1", result.message_id);
  if (!result.is_success()) return std::unexpected(ldap_result_name(result));
  return {};
}

CheckResult<> judge_bind(const LdapResult& result, uint8_t id) {
  if (result.message_id == kUnsolicitedId && result.operation == kExtendedResponse) {
    return fail_down("query: notice of disconnection: {}", ldap_result_name(result));
  }
  if (result.operation != kBindResponse) {
    return fail_down("query: unexpected response (tag 0x{:02x}) to the bind", result.operation);
  }
  if (result.message_id != id) {
    return fail_down("query: response for messageID {}, want {}", result.message_id, id);
  }
  if (!result.is_success()) return fail_down("auth: {}", ldap_result_name(result));
  return {};
}

Task<CheckResult<Connection>> connect(const Probe& probe, const DatabaseOptions& options) {
  if (!options.starttls) co_return co_await timed_connect(probe, options.tls);
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  CO_TRY_ASSIGN(const LdapResult result, co_await exchange(connection, ldap_starttls_request(), kStartTls));
  if (const Result<> verdict = judge_starttls(result); !verdict) {
    co_return fail_down("{}{}", kStartTls.prefix, verdict.error());
  }
  CO_TRY(co_await tls_connect(connection, probe, *options.tls));
  co_return connection;
}

Task<CheckResult<>> bind_and_unbind(Connection& connection, const DatabaseOptions& options,
                                    std::string_view password) {
  const uint8_t id = options.starttls ? kFirstId + 1 : kFirstId;
  const std::string request = ldap_bind_request(id, options.user.value_or(""), password);
  CO_TRY_ASSIGN(const LdapResult result, co_await exchange(connection, request, kBind));
  CO_TRY(judge_bind(result, id));
  std::ignore = co_await connection.send(kIoPrefix, ldap_unbind_request(id + 1));
  co_return {};
}

}  // namespace

Task<CheckResult<>> ldap_check(const Probe& probe, const DatabaseOptions& options) {
  CO_TRY_ASSIGN(const std::string password,
                co_await read_password_if_set(options.password_file, probe.read_limit()));
  CO_TRY_ASSIGN(Connection connection, co_await connect(probe, options));
  const CheckResult<> verdict = co_await bind_and_unbind(connection, options, password);
  co_await connection.stream().shut_down();
  co_return verdict;
}

}  // namespace glanth
