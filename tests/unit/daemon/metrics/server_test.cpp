// What a running daemon cannot be made to show at will. tests/system/test_metrics.py has the rest.
#include "daemon/metrics/server.h"

#include <gmock/gmock.h>

#include <array>

#include "runtime/socket.h"

namespace glanth {
namespace {

Task<std::string> fetch_page(SocketAddress address) {
  AsyncFd socket = (co_await connect_tcp(address)).value();
  EXPECT_TRUE(co_await socket.write_all("GET /metrics HTTP/1.1\r\n\r\n"));
  std::string answer;
  std::array<char, 512> buffer{};
  while (const size_t count = (co_await socket.read_some(buffer)).value()) {
    answer.append(buffer.data(), count);
  }
  co_return answer;
}

TEST(MetricsServer, IsUnavailableUntilTheViewIsReady) {
  // Bound but not listening, it keeps the port from others and leaves it to the server.
  const Fd reservation(::socket(AF_INET, SOCK_STREAM, 0));
  const auto any_port = NativeAddress::of(SocketAddress::parse("127.0.0.1:0").value());
  ASSERT_TRUE(set_socket_option(reservation.get(), SOL_SOCKET, SO_REUSEADDR, 1));
  ASSERT_EQ(::bind(reservation.get(), any_port.get(), any_port.size), 0);
  const SocketAddress address = local_address(reservation.get()).value();

  Loop loop;
  const auto view = std::make_shared<StateTable>();
  const auto server = MetricsServer::start({.listen = {address}}, view).value();
  EXPECT_EQ(loop.run(fetch_page(address)),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\nnot ready\n");
  view->replace_services({}, std::nullopt);
  EXPECT_THAT(loop.run(fetch_page(address)), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace glanth
