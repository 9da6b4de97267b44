#include "check/smtp/check.h"

#include "check/frame/connection.h"
#include "check/smtp/reply.h"

namespace glanth {
namespace {

constexpr uint16_t kServiceReady = 220;
constexpr uint16_t kCompleted = 250;

// With its line feed.
constexpr size_t kMaxLineSize = 2048;

// The search goes on where it stopped, so a line that comes a byte at a time costs no more than its bytes.
Task<CheckResult<std::string>> read_line(Connection& connection) {
  for (size_t searched = 0;;) {
    const std::string_view window = connection.buffered().substr(0, kMaxLineSize);
    if (const size_t end = window.find('\n', searched); end != std::string_view::npos) {
      co_return connection.take(end + 1);
    }
    if (window.size() == kMaxLineSize) co_return fail_down("query: reply too long");
    searched = window.size();
    CO_TRY_ASSIGN(const size_t count, in_phase("query: ", co_await connection.fill()));
    if (count == 0) co_return fail_down("query: connection closed");
  }
}

Task<CheckResult<SmtpReply>> smtp_read_reply(Connection& connection) {
  SmtpReply reply;
  while (!reply.is_complete()) {
    CO_TRY_ASSIGN(const std::string line, co_await read_line(connection));
    CO_TRY(reply.add_line(line));
  }
  co_return reply;
}

Task<CheckResult<SmtpReply>> smtp_send_line(Connection& connection, std::string command) {
  CO_TRY(co_await connection.send("query: ", command + "\r\n"));
  co_return co_await smtp_read_reply(connection);
}

// Only a courtesy: the verdict stands whatever becomes of it.
Task<> smtp_quit(Connection& connection) {
  std::ignore = co_await connection.stream().write_all("QUIT\r\n");
  co_await connection.stream().shut_down();
}

// RFC 5321, section 4.1.3.
CheckResult<std::string> ehlo_argument(const Connection& connection, const SmtpOptions& options) {
  if (options.helo) return *options.helo;
  TRY_ASSIGN(const SocketAddress local, connection.local_address());
  return fmt::format("[{}{}]", local.ip.is_v6() ? "IPv6:" : "", local.ip);
}

Task<CheckResult<>> expect_greeting(Connection& connection) {
  CO_TRY_ASSIGN(const SmtpReply reply, co_await smtp_read_reply(connection));
  if (reply.code() != kServiceReady) co_return fail_down("greeting: {}", reply.summary());
  co_return {};
}

Task<CheckResult<SmtpReply>> ehlo(Connection& connection, std::string_view argument) {
  CO_TRY_ASSIGN(SmtpReply reply, co_await smtp_send_line(connection, fmt::format("EHLO {}", argument)));
  if (reply.code() != kCompleted) co_return fail_down("ehlo: {}", reply.summary());
  co_return reply;
}

Task<CheckResult<>> upgrade(Connection& connection, const Probe& probe, const TlsOptions& tls,
                            const SmtpReply& extensions) {
  if (!extensions.has_starttls()) {
    co_await smtp_quit(connection);
    co_return fail_down("tls: STARTTLS not offered");
  }
  CO_TRY_ASSIGN(const SmtpReply reply, co_await smtp_send_line(connection, "STARTTLS"));
  if (reply.code() != kServiceReady) {
    co_await smtp_quit(connection);
    co_return fail_down("tls: STARTTLS refused: {}", reply.summary());
  }
  // Anyone on the path could have sent these bytes, so they must not pass for a reply under TLS.
  connection.take(connection.buffered().size());
  co_return co_await tls_connect(connection, probe, tls);
}

}  // namespace

Task<CheckResult<>> smtp_check(const Probe& probe, const SmtpOptions& options) {
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  CO_TRY_ASSIGN(const std::string argument, ehlo_argument(connection, options));
  if (options.tls && !options.starttls) CO_TRY(co_await tls_connect(connection, probe, *options.tls));

  CO_TRY(co_await expect_greeting(connection));
  CO_TRY_ASSIGN(const SmtpReply extensions, co_await ehlo(connection, argument));
  if (options.starttls) {
    CO_TRY(co_await upgrade(connection, probe, *options.tls, extensions));
    CO_TRY(co_await ehlo(connection, argument));
  }
  co_await smtp_quit(connection);
  co_return {};
}

}  // namespace glanth
