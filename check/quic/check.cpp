/*
 * Completes a QUIC handshake, checks the ALPN that was agreed on and, if asked, sends one HTTP/3
 * GET and judges the answer. `QuicConnection` moves datagrams and stream chunks, `Http3Call` turns
 * chunks into a response, and `pass_chunks` carries data between them. `http3_request` repeats
 * three steps: pass chunks, judge, advance. It stops at the first response that decides, even if
 * the server has more to send.
 */
#include "check/quic/check.h"

#include <algorithm>

#include "base/utf8.h"
#include "check/quic/connection.h"
#include "check/quic/http3_call.h"

namespace glanth {
namespace {

using namespace quic;

// Nothing while the response so far does not decide.
std::optional<CheckResult<>> judge(const Http3Response& response, const Http3Options& options) {
  if (!response.status) return std::nullopt;
  if (!accepts_status(options.expect_status, *response.status)) {
    return fail_down("unexpected status {}", *response.status);
  }
  // Without an expected body the status alone decides, and the rest of the response is not waited
  // for.
  if (!response.body || response.body->is_met()) return CheckResult<>();
  // A missing match is final only when no more can change it: the response is complete, or the
  // space for searched bytes is used up. Until then the answer stays open.
  if (!response.is_complete && response.body->room() > 0) return std::nullopt;
  return fail_down("expect_body: got \"{}\"", utf8_lossy(response.body->excerpt()));
}

Task<CheckResult<Http3Streams>> open_streams(QuicConnection& connection) {
  Http3Streams streams{};
  // Each call may wait for the server to allow another stream. The three one-way streams and the
  // request's own stream must all exist before `Http3Call` is made, since it takes them together.
  CO_TRY_ASSIGN(streams.control, co_await connection.open_stream(StreamKind::Unidirectional));
  CO_TRY_ASSIGN(streams.qpack_encoder, co_await connection.open_stream(StreamKind::Unidirectional));
  CO_TRY_ASSIGN(streams.qpack_decoder, co_await connection.open_stream(StreamKind::Unidirectional));
  CO_TRY_ASSIGN(streams.request, co_await connection.open_stream(StreamKind::Bidirectional));
  co_return streams;
}

Result<> pass_chunks(QuicConnection& connection, Http3Call& call) {
  for (const StreamChunk& chunk : connection.take_received()) TRY(call.receive(chunk));
  // Output is taken after the input, so that whatever the received chunks made the call want to
  // send goes out with the next `advance`.
  TRY_ASSIGN(auto output, call.take_output());
  for (StreamChunk& chunk : output) connection.write(std::move(chunk));
  return {};
}

Task<CheckResult<>> http3_request(QuicConnection& connection, const Http3Options& options,
                                  std::string authority) {
  // Set before anything that can fail, so that each way out of this function closes the connection
  // with HTTP/3's code for no error.
  connection.set_close_code(NGHTTP3_H3_NO_ERROR);
  CO_TRY_ASSIGN(const Http3Streams streams, co_await open_streams(connection));
  std::optional<Expectation> body;
  if (options.expect_body) body.emplace(*options.expect_body, kMaxSearchedBodySize);
  Http3Call call(streams, std::move(body));
  const Result<> started = call.start({{":method", "GET"},
                                       {":scheme", "https"},
                                       {":authority", authority},
                                       {":path", options.path},
                                       user_agent_field()});
  if (!started) co_return fail_error("internal: HTTP/3 request: {}", started.error());

  while (true) {
    const Result<> passed = pass_chunks(connection, call);
    // Judged before the failure is looked at: if the chunks that did get through already decide, a
    // later protocol error does not overturn the verdict.
    if (auto verdict = judge(call.response(), options)) co_return *std::move(verdict);
    // Where the connection has ended too, `advance` gives the better reason.
    if (!passed && !connection.close_reason()) {
      // The prefix tells how far it got: "query" before a status was seen, "body" after it.
      co_return fail_down("{}: HTTP/3: {}", call.response().status ? "body" : "query", passed.error());
    }
    CO_TRY(co_await connection.advance());
  }
}

}  // namespace

Task<CheckResult<>> quic_check(const Probe& probe, const QuicOptions& options) {
  CO_TRY_ASSIGN(ClientConfig config, co_await build_client_config(options.tls, {}, probe.read_limit()));
  config.alpn = options.alpn;
  CO_TRY_ASSIGN(auto route, Route::open(probe.target));
  QuicConnection connection(std::move(route), std::move(config));
  CO_TRY(co_await connection.handshake());

  const auto selected = connection.alpn();
  // A handshake may succeed without any ALPN. `selected` is then empty, equals none of the
  // entries, and is reported as "none".
  if (std::ranges::count(options.alpn, selected) == 0) {
    co_return fail_down("tls: server selected ALPN {} not in alpn", utf8_lossy(selected.value_or("none")));
  }
  // The handshake was the whole check. The connection is closed as it goes out of scope.
  if (!options.http3) co_return {};
  const std::string authority = request_authority(options.tls.server_name, probe.target);
  co_return co_await http3_request(connection, *options.http3,
                                   options.http3->host_header.value_or(authority));
}

}  // namespace glanth
