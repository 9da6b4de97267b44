// A MySQL or a PostgreSQL login that requires TLS, against a server that says it has TLS or lacks it, and
// then, inside a real TLS session, switches the method or asks for the password in clear. Whatever it says,
// nothing about the user leaves in clear, and no login succeeds outside TLS.
//
// The input is a byte that picks the protocol, two bytes that give the length of what the server says before
// TLS, those bytes, and what it says under TLS.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include "base/bytes.h"
#include "base/c_handle.h"
#include "check/mysql/login.h"
#include "check/pgsql/login.h"
#include "runtime/loop.h"
#include "runtime/race.h"
#include "tests/fuzz/driver/target.h"
#include "tls/pem.h"

namespace glanth {
namespace {

constexpr std::string_view kUser = "fuzz-user";
constexpr std::string_view kPassword = "fuzz-password";

// A handshake record of TLS 1.0 or later, which is how every client opens.
constexpr std::string_view kRecordHead = "\x16\x03";

// Rounds of the loop in which the client sends nothing: it then waits for the server, which goes on with
// its part, or ends the stream when it has said all.
constexpr int kIdleRounds = 4;

using Context = CHandle<SSL_CTX, SSL_CTX_free>;
using Session = CHandle<SSL, SSL_free>;

// With a certificate made for the run, which the client does not verify.
const Context& server_context() {
  static const Context context = [] {
    const PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Certificate certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    Context made(SSL_CTX_new(TLS_server_method()));
    require(SSL_CTX_use_certificate(made.get(), certificate.get()) == 1);
    require(SSL_CTX_use_PrivateKey(made.get(), key.get()) == 1);
    return made;
  }();
  return context;
}

const ClientConfig& client_config() {
  static const ClientConfig config = build_client_config_now(TlsOptions{.tls_verify = false}).value();
  return config;
}

struct Script {
  explicit Script(std::string_view input) {
    ByteReader reader(input);
    protocol = reader.u8();
    in_clear = reader.bytes(std::min<size_t>(reader.u16(), reader.rest().size()));
    under_tls = reader.rest();
  }

  uint8_t protocol = 0;
  std::string_view in_clear;
  std::string_view under_tls;
};

// The server's end of the connection.
class ServerEnd {
 public:
  explicit ServerEnd(Fd socket) : socket_(std::move(socket)) {}

  AsyncFd& socket() { return socket_; }

  // What has arrived since, without waiting.
  std::string arrived() {
    std::string bytes;
    std::array<char, 4096> chunk{};
    ssize_t count = 0;
    while ((count = ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0) {
      bytes.append(chunk.data(), count);
    }
    return bytes;
  }

  // What the client sends until it waits for the server.
  Task<std::string> until_idle() {
    std::string bytes;
    for (int idle = 0; idle < kIdleRounds; ++idle) {
      co_await yield();
      if (std::string more = arrived(); !more.empty()) {
        bytes += more;
        idle = 0;
      }
    }
    co_return bytes;
  }

 private:
  AsyncFd socket_;
};

// Moves what the session has to send onto the socket.
Task<IoResult<>> flush(SSL* session, AsyncFd& socket) {
  std::array<char, 4096> chunk{};
  int count = 0;
  while ((count = BIO_read(SSL_get_wbio(session), chunk.data(), chunk.size())) > 0) {
    CO_TRY(co_await socket.write_all(std::string_view(chunk.data(), count)));
  }
  co_return {};
}

Task<IoResult<>> handshake(SSL* session, ServerEnd& end) {
  std::array<char, 4096> chunk{};
  for (int done = 0; (done = SSL_do_handshake(session)) != 1;) {
    if (SSL_get_error(session, done) != SSL_ERROR_WANT_READ) co_return std::unexpected(IoError::os(EPROTO));
    CO_TRY(co_await flush(session, end.socket()));
    CO_TRY_ASSIGN(const size_t count, co_await end.socket().read_some(chunk));
    if (count == 0) co_return std::unexpected(IoError::unexpected_eof());
    BIO_write(SSL_get_rbio(session), chunk.data(), static_cast<int>(count));
  }
  co_return co_await flush(session, end.socket());
}

struct Heard {
  std::string in_clear;
  bool secured = false;
};

// Opens the session that the client has begun, and says the rest of its part under it.
Task<IoResult<>> secure(ServerEnd& end, std::string client_hello, std::string_view said, Heard& heard) {
  const Session session(SSL_new(server_context().get()));
  SSL_set_bio(session.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_accept_state(session.get());
  BIO_write(SSL_get_rbio(session.get()), client_hello.data(), static_cast<int>(client_hello.size()));
  CO_TRY(co_await handshake(session.get(), end));
  heard.secured = true;
  SSL_write(session.get(), said.data(), static_cast<int>(said.size()));
  CO_TRY(co_await flush(session.get(), end.socket()));
  std::ignore = co_await end.until_idle();
  SSL_shutdown(session.get());
  co_return co_await flush(session.get(), end.socket());
}

// Says its part in clear, and then under TLS if the client begins a session. It ends only when the client
// has closed.
Task<IoResult<>> serve(ServerEnd& end, Script script, Heard& heard) {
  CO_TRY(co_await end.socket().write_all(script.in_clear));
  heard.in_clear = co_await end.until_idle();
  if (const size_t hello = heard.in_clear.find(kRecordHead); hello != std::string::npos) {
    std::string client_hello = heard.in_clear.substr(hello);
    heard.in_clear.resize(hello);
    std::ignore = co_await secure(end, std::move(client_hello), script.under_tls, heard);
  }
  ::shutdown(end.socket().get(), SHUT_WR);
  std::array<char, 4096> chunk{};
  while (true) {
    CO_TRY_ASSIGN(const size_t count, co_await end.socket().read_some(chunk));
    if (count == 0) co_return {};
  }
}

const SqlLogin& login() {
  static const SqlLogin login{
      .user = std::string(kUser), .password = std::string(kPassword), .tls = client_config()};
  return login;
}

Task<CheckResult<>> log_in_to_mysql(Connection connection) {
  mysql::Session session(connection);
  co_return co_await mysql::log_in(session, login(), IpAddress());
}

Task<CheckResult<>> log_in_to_pgsql(Connection connection) {
  pgsql::Session session(connection);
  co_return co_await pgsql::log_in(session, login(), "database", IpAddress());
}

// The client's verdict, unless the server failed first.
Task<std::optional<CheckResult<>>> converse(Fd client, ServerEnd& server, Script script, Heard& heard) {
  const auto log_in = script.protocol % 2 == 0 ? log_in_to_mysql : log_in_to_pgsql;
  auto winner =
      co_await race(log_in(Connection(Stream(AsyncFd(std::move(client))))), serve(server, script, heard));
  if (winner.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(winner));
}

}  // namespace

void fuzz(std::string_view input) {
  static Loop loop;
  std::array<int, 2> ends{};
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()) == 0);
  ServerEnd server{Fd(ends[0])};
  Heard heard;
  const auto verdict = loop.run(converse(Fd(ends[1]), server, Script(input), heard));
  require(!heard.in_clear.contains(kUser) && !heard.in_clear.contains(kPassword));
  require(heard.secured || !verdict || !*verdict);
}

}  // namespace glanth
