/*
 * Judges a backend by the answer to one HTTP/1.1 GET. The part of the request that is the same for
 * each target is formatted when the checker is made. For https, prepare brings the TLS
 * configuration up to date before the check's time starts, and check_once picks it up without a
 * wait. The check then runs one exchange on an idle connection or a new one, and keeps the
 * connection for the next check if the response left it usable.
 */
#include "daemon/checker/http.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "base/display.h"
#include "base/expectation.h"
#include "daemon/checker/http_options.h"
#include "daemon/checker/http_response.h"
#include "daemon/checker/idle_connections.h"
#include "daemon/checker/transient_read.h"
#include "daemon/checker/url.h"
#include "runtime/file_look.h"
#include "runtime/socket.h"
#include "tls/trust.h"

namespace glanth {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

// Holds the head of a request without allocating, unless its path or Host header is long.
using RequestHead = fmt::basic_memory_buffer<char, 256>;

void append(RequestHead& head, std::string_view text) {
  head.append(text.data(), text.data() + text.size());
}

// One request and its response, on one connection.
class Exchange {
 public:
  Exchange(Stream& stream, const HttpOptions& options) : stream_(stream), options_(options) {}

  Task<CheckOutcome> run(std::string_view request) {
    if (const auto sent = co_await stream_.write_request(request); !sent) {
      co_return std::unexpected(classify_io_error("", sent.error()));
    }
    while (!response_.status()) CO_TRY(co_await read_more(""));
    const unsigned status = *response_.status();
    if (!accepts_status(options_.expect_status, status)) co_return fail_down("unexpected status {}", status);
    // Without expect_body the check ends at the head and reads no further, so the connection can
    // be kept only if the whole response had come in by then.
    if (options_.expect_body) co_return co_await search_body(*options_.expect_body);
    co_return {};
  }

  bool was_answered() const { return answered_; }
  bool leaves_connection_usable() const { return response_.leaves_connection_usable(); }

 private:
  Task<CheckResult<>> read_more(std::string_view phase) {
    // A failure that the last feed found is reported here, on the next call, so callers first get
    // to use what that feed decoded.
    if (response_.failure()) co_return fail_down("{}{}", phase, *response_.failure());
    const auto bytes = co_await read_transient(stream_);
    if (!bytes) co_return std::unexpected(classify_io_error(phase, bytes.error()));
    // An empty read is the end of the stream and is no answer, which lets check_once tell a
    // connection that closed unused from one that broke off midway.
    answered_ = answered_ || !bytes->empty();
    response_.feed(*bytes);
    co_return {};
  }

  Task<CheckOutcome> search_body(std::string_view text) {
    Expectation expectation(text, kMaxSearchedBodySize);
    while (true) {
      // The body holds only what the last feed decoded, so each piece is searched once. The first
      // may have arrived together with the head.
      expectation.feed(response_.body());
      // Tested before the next read, so a text that came ahead of broken framing still counts as
      // found.
      if (expectation.is_met()) co_return {};
      // Stops at the search limit or at the end of the body, whichever comes first. The excerpt
      // then shows what was there instead.
      if (expectation.room() == 0 || response_.is_complete()) break;
      CO_TRY(co_await read_more("body: "));
    }
    co_return fail_down("expect_body: got \"{}\"", escape_bytes(expectation.excerpt()));
  }

  Stream& stream_;
  const HttpOptions& options_;
  HttpResponse response_;
  bool answered_ = false;
};

Task<CheckResult<HttpConnection>> open_connection(SocketAddress target,
                                                  const std::optional<ClientConfig>& tls) {
  // The request, or the ClientHello, carries the handshake's last acknowledgement.
  auto socket = co_await connect_tcp(target, HandshakeAck::WithFirstSegment);
  if (!socket) co_return std::unexpected(classify_io_error("", socket.error()));
  HttpConnection connection{Stream(*std::move(socket))};
  if (!tls) co_return connection;
  if (tls->server_name && !is_valid_server_name(*tls->server_name)) {
    co_return fail_down("TLS handshake failed: {} is not a valid server name", quote_text(*tls->server_name));
  }
  if (const auto secured = co_await connection.stream.start_tls(*tls, target.ip); !secured) {
    co_return std::unexpected(classify_io_error("TLS handshake failed: ", secured.error()));
  }
  // The connection carries the trust it was opened under, and check_once passes the current trust
  // when it asks for an idle one.
  connection.trust = tls->trust;
  co_return connection;
}

class HttpChecker final : public Checker {
 public:
  // A TLS configuration that cannot be built does not fail the construction. The result is dropped
  // here, and prepare builds it again and returns the failure as the check's outcome.
  explicit HttpChecker(HttpOptions options)
      : options_(std::move(options)),
        head_start_(fmt::format("GET {} HTTP/1.1\r\nHost: ", request_target(options_.path))),
        tls_{options_.tls_verify, options_.host_header.and_then(host_header_name), options_.ca_file} {
    // The first one is slow to build, and would eat into a check's time.
    if (options_.https) std::ignore = build_client_config_now(tls_, {}, file_look_limit());
  }

  Task<CheckOutcome> prepare(ReadLimit read_by) override {
    if (!options_.https) co_return CheckOutcome();
    CO_TRY(with_hint(co_await build_client_config(tls_, {}, read_by)));
    co_return CheckOutcome();
  }

  Task<CheckOutcome> check_once(CheckRequest request) override {
    std::optional<ClientConfig> tls;
    if (options_.https) {
      // Does not build anything itself: it relies on prepare having run with the same options, as
      // run_check sees to.
      CO_TRY_ASSIGN(tls, with_hint(known_client_config(tls_)));
      // The request head and the response parser speak only HTTP/1, so no other protocol may be
      // agreed on in the handshake.
      tls->alpn = {"http/1.1"};
    }
    RequestHead head;
    write_head(head, request.target);
    auto connection = idle_.take(request.target, tls ? tls->trust.get() : nullptr);
    // Runs twice at most. If a reused connection gives back no byte, the second pass opens a new
    // one, and the outcome of that one stands whatever it is.
    while (true) {
      const bool is_reused = connection.has_value();
      if (!is_reused) {
        CO_TRY_ASSIGN(connection, co_await open_connection(request.target, tls));
      }
      // Leaves the optional empty, so that a second pass opens a connection rather than taking
      // this one for a reused one.
      HttpConnection current = *std::exchange(connection, std::nullopt);
      Exchange exchange(current.stream, options_);
      CheckOutcome outcome = co_await exchange.run({head.data(), head.size()});
      // The exchange refers to the stream that is moved away here, so it must have finished. After
      // the move only its own answered flag is read.
      if (exchange.leaves_connection_usable()) idle_.keep(request.target, std::move(current));
      // A server may close an idle connection just as the request sets out, which is no fault.
      if (exchange.was_answered() || !is_reused) co_return outcome;
    }
  }

  void forget_backend(const SocketAddress& target) override { idle_.forget(target); }

  // A kept connection spares the handshake, but a server that closes each one makes every check pay it.
  double loop_cost() const override { return options_.https ? kTlsHandshakeLoopCost : 1; }

 private:
  // Passes a good configuration through. A failure becomes an Error whatever its class was, since
  // it lies with this host and not with the backend. The hint is left out when a ca_file is set,
  // because the system's certificates are then not the matter.
  CheckResult<ClientConfig> with_hint(CheckResult<ClientConfig> config) const {
    if (config) return config;
    constexpr std::string_view kHint =
        "; https checks need the system CA certificates, or a ca_file, unless tls_verify = false";
    return fail_error("cannot build http client: {}{}", config.error().text, tls_.ca_file ? "" : kHint);
  }

  void write_head(RequestHead& head, const SocketAddress& target) const {
    append(head, head_start_);
    write_host(head, target);
    append(head, "\r\nAccept: */*\r\n\r\n");
  }

  void write_host(RequestHead& head, const SocketAddress& target) const {
    if (options_.host_header) return append(head, *options_.host_header);
    const bool is_default_port = target.port == (options_.https ? kHttpsPort : kHttpPort);
    if (target.ip.is_v6()) {
      // Without the zone, which means nothing to the server.
      const SocketAddress unzoned{target.ip, target.port};
      // An IPv6 address takes the general formatting, which puts the brackets that a port needs
      // around it.
      return append(head, is_default_port ? host_text(target.ip.to_string()) : unzoned.to_string());
    }
    // Every check writes this, so the format is compiled.
    const std::string_view octets = target.ip.bytes();
    // A char would be written as a character, and may be negative. As uint8_t, the byte 0xC0 is
    // written as 192.
    const auto octet = [&](size_t i) { return static_cast<uint8_t>(octets[i]); };
    fmt::format_to(std::back_inserter(head), FMT_COMPILE("{}.{}.{}.{}"), octet(0), octet(1), octet(2),
                   octet(3));
    if (!is_default_port) fmt::format_to(std::back_inserter(head), FMT_COMPILE(":{}"), target.port);
  }

  // Must stay ahead of the request head and the TLS options, which are initialised from it in the
  // order of declaration.
  HttpOptions options_;
  std::string head_start_;  // Up to the Host header's value.
  TlsOptions tls_;
  IdleConnections idle_;
};

}  // namespace

Result<SharedChecker, OptionErrors> make_http_checker(const Table& table) {
  TRY_ASSIGN(HttpOptions options, parse_http_options(table));
  return std::make_shared<HttpChecker>(std::move(options));
}

}  // namespace glanth
