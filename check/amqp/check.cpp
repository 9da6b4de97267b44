/*
 * Logs in to an AMQP broker and opens a virtual host; the check passes when the broker answers
 * OpenOk. Each step is one exchange, which sends a request and reads the next method, and a method
 * other than the expected one fails the check. The steps keep the protocol's order, since each
 * request answers what the broker sent before. After a pass, a detached task takes over the
 * connection and closes it.
 */
#include "check/amqp/check.h"

#include "check/amqp/frames.h"
#include "check/frame/framing.h"
#include "runtime/deadline.h"
#include "runtime/job.h"

namespace glanth {
namespace {

// Applies to each of the two closing steps separately, so a silent broker can hold the connection
// for about 400 ms.
constexpr Duration kCloseWait = 200ms;

// What is blamed when the broker ends the conversation, with a Close or without a word.
struct AmqpStage {
  std::string_view name;
  std::string_view closed_prefix = "query: ";
  std::string_view closed = "connection closed";
};

constexpr AmqpStage kQuery{"query"};
// A connection that ends while Tune is awaited is put down to the login.
constexpr AmqpStage kAuth{"auth", "auth: ", "connection closed after login"};
constexpr AmqpStage kVhost{"vhost"};

// Passes over heartbeats.
Task<CheckResult<AmqpMethod>> read_method(Connection& connection, const AmqpStage& stage) {
  const Framing framing{.frame_size = amqp_frame_size,
                        .max_frame = kMaxAmqpFrameSize,
                        .closed = stage.closed,
                        .too_large = "frame too large",
                        .closed_prefix = stage.closed_prefix};
  while (true) {
    CO_TRY_ASSIGN(const std::string frame, co_await read_frame(connection, framing, "query: "));
    CO_TRY_ASSIGN(auto method, amqp_parse_frame(frame));
    // A heartbeat yields no method, so the loop reads on.
    if (method) co_return *std::move(method);
  }
}

// Gives the arguments of the expected method.
Task<CheckResult<std::string>> exchange(Connection& connection, std::string request, AmqpMethodId expected,
                                        const AmqpStage& stage) {
  CO_TRY(co_await connection.send("query: ", request));
  CO_TRY_ASSIGN(AmqpMethod method, co_await read_method(connection, stage));
  if (method.is(expected)) co_return std::move(method.arguments);
  if (!method.is(AmqpMethodId::Close)) {
    co_return fail_down("query: unexpected method {}.{}", method.class_id, method.method_id);
  }
  CO_TRY_ASSIGN(const AmqpClose close, amqp_parse_close(method.arguments));
  // The result is ignored because the check has already failed, and the broker's reason is what
  // gets reported: a Close with 530 while OpenOk is awaited gives "vhost: 530" and its text.
  std::ignore = co_await connection.stream().write_all(amqp_close_ok());
  co_await connection.stream().shut_down();
  co_return fail_down("{}: {} {}", stage.name, close.reply_code, close.reply_text);
}

// A broker logs a warning for every connection that ends without a Close.
Task<> amqp_close_task(Connection connection) {
  // The task owns the connection, so it can outlive the check that began it.
  co_await with_timeout(kCloseWait, exchange(connection, amqp_close(), AmqpMethodId::CloseOk, kQuery));
  co_await with_timeout(kCloseWait, connection.stream().shut_down());
}

}  // namespace

Task<CheckResult<>> amqp_check(const Probe& probe, const AmqpOptions& options) {
  using enum AmqpMethodId;
  // Comes before connecting, so an unreadable password fails without troubling the broker.
  CO_TRY_ASSIGN(const std::string password, co_await read_amqp_password(options, probe.read_limit()));
  CO_TRY_ASSIGN(Connection connection, co_await timed_connect(probe, options.tls));

  CO_TRY_ASSIGN(const auto start,
                co_await exchange(connection, std::string(kAmqpProtocolHeader), Start, kQuery));
  CO_TRY_ASSIGN(const std::string_view mechanisms, amqp_start_mechanisms(start));
  // Tested before the password is sent, as PLAIN is the only mechanism used here.
  if (!amqp_offers_plain(mechanisms)) co_return fail_down("auth: server does not offer PLAIN");

  CO_TRY_ASSIGN(const auto tune,
                co_await exchange(connection, amqp_start_ok(options.user, password), Tune, kAuth));
  CO_TRY_ASSIGN(const AmqpTune offer, amqp_parse_tune(tune));
  // TuneOk has no reply of its own, so Open follows in the same write.
  CO_TRY(co_await exchange(connection, amqp_tune_ok(offer) + amqp_open(options.vhost), OpenOk, kVhost));

  // The result does not wait for the goodbye.
  detach(amqp_close_task(std::move(connection)));
  co_return {};
}

}  // namespace glanth
