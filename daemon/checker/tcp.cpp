#include "daemon/checker/tcp.h"

#include <mutex>

#include "base/display.h"
#include "base/expectation.h"
#include "daemon/checker/transient_read.h"
#include "runtime/deadline.h"
#include "runtime/file_look.h"
#include "runtime/socket.h"
#include "tls/handshake.h"

namespace glanth {
namespace {

// With less time than this, a slow handshake says nothing about whether the port speaks TLS.
constexpr Duration kMinHandshakeAllowance = 100ms;

struct Expect {
  std::string send;
  std::string expect;
};

Task<CheckResult<>> tls_connect(Stream& stream, const ClientConfig& config, IpAddress target,
                                Instant check_deadline) {
  const Duration allowance = handshake_allowance(time_until(check_deadline));
  const Instant deadline = allowance < kMinHandshakeAllowance ? kNoDeadline : from_now(allowance);
  co_return co_await tls_handshake(stream, config, target, deadline);
}

// How the latest look at the TLS files that ended in time found them, for the checks that come after it. A
// check never looks at the files itself, so that a slow file stays out of its time-out whatever its delay.
class TlsSetUp {
 public:
  void found(CheckOutcome outcome) {
    const std::scoped_lock lock(mutex_);
    outcome_ = std::move(outcome);
  }

  // Without a look at any file: what `found` last saw, or the configuration that its files made.
  CheckResult<ClientConfig> config(const TlsOptions& options) {
    {
      const std::scoped_lock lock(mutex_);
      if (!outcome_) return std::unexpected(outcome_.error());
    }
    return known_client_config(options);
  }

 private:
  std::mutex mutex_;
  CheckOutcome outcome_;
};

Task<CheckOutcome> converse(Stream& stream, const Expect& dialogue) {
  if (const auto sent = co_await stream.write_request(dialogue.send); !sent) {
    co_return std::unexpected(classify_io_error("send: ", sent.error()));
  }
  Expectation expectation(dialogue.expect, kMaxExpectedSize);
  while (expectation.room() > 0) {
    const auto bytes = co_await read_transient(stream, expectation.room());
    if (!bytes && bytes.error().kind() != IoError::Kind::UnexpectedEof) {
      co_return std::unexpected(classify_io_error("expect: ", bytes.error()));
    }
    if (!bytes || bytes->empty()) break;
    expectation.feed(*bytes);
  }
  if (!expectation.is_met()) co_return fail_down("expect: got \"{}\"", escape_bytes(expectation.excerpt()));
  co_return {};
}

class TcpChecker final : public Checker {
 public:
  TcpChecker(std::optional<TlsOptions> tls, std::optional<Expect> expect)
      : tls_(std::move(tls)), expect_(std::move(expect)) {}

  // Only a file whose read has not ended by the deadline ends the check before it connects; any other failure
  // of the TLS set-up comes after the connection, where the check needs it, so that a closed port is down.
  Task<CheckOutcome> prepare(ReadLimit read_by) override {
    if (!tls_) co_return CheckOutcome();
    auto config = co_await build_client_config(*tls_, {}, read_by);
    if (!config && monotonic_now() >= read_by.deadline) co_return std::unexpected(std::move(config.error()));
    set_up_.found(config ? CheckOutcome() : std::unexpected(std::move(config.error())));
    co_return CheckOutcome();
  }

  Task<CheckOutcome> check_once(CheckRequest request) override {
    // The check's time-out starts before the connection; only the handshake needs to know when it ends.
    const Instant deadline = from_now(request.timeout);
    auto socket = co_await connect_tcp(request.target, handshake_ack());
    if (!socket) co_return std::unexpected(classify_io_error("", socket.error()));
    Stream stream(*std::move(socket));
    if (tls_) {
      CO_TRY_ASSIGN(const ClientConfig config, set_up_.config(*tls_));
      CO_TRY(co_await tls_connect(stream, config, request.target.ip, deadline));
    }
    if (expect_) co_return co_await converse(stream, *expect_);
    if (tls_) co_await stream.shut_down();
    co_return {};
  }

  double loop_cost() const override { return tls_ ? kTlsHandshakeLoopCost : 1; }

 private:
  // Only a server that has something to say before the client does waits for the acknowledgement.
  HandshakeAck handshake_ack() const {
    const bool server_speaks_first = !tls_ && expect_ && expect_->send.empty();
    return server_speaks_first ? HandshakeAck::AtOnce : HandshakeAck::WithFirstSegment;
  }

  std::optional<TlsOptions> tls_;
  std::optional<Expect> expect_;
  TlsSetUp set_up_;
};

std::optional<Expect> parse_expect(OptionReader& options) {
  const auto send = options.string_option("send");
  const auto expect = expected_text_option(options, "expect");
  if (send && !options.has("expect")) options.add_error("expect", "required when send is set");
  if (!expect) return std::nullopt;
  return Expect{send.value_or(""), *expect};
}

}  // namespace

Result<SharedChecker, OptionErrors> make_tcp_checker(const Table& table) {
  OptionReader options(table, FileCheck::Contents, file_look_limit());
  options.reject_unknown_keys({"send", "expect", "tls", "tls_verify", "server_name", "ca_file"});
  auto tls = parse_tls_options(options, options.bool_option("tls", false));
  // The first one is slow to build, and would eat into a check's time.
  if (tls) std::ignore = build_client_config_now(*tls, {}, options.files_read_by());
  auto expect = parse_expect(options);
  return options.finish<SharedChecker>(std::make_shared<TcpChecker>(std::move(tls), std::move(expect)));
}

}  // namespace glanth
