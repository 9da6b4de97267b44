/*
 * Receives requests in batches, answers each through one handler and sends the replies of a batch
 * together, until a stop or a lasting socket error.
 */
#include "daemon/dns/udp.h"

#include "daemon/dns/log.h"
#include "runtime/platform/datagram_batch.h"

namespace glanth {

IoResult<> serve_dns_udp(const Fd& socket, const DnsContext& context, const std::stop_token& stop) {
  // Wakes a thread that sleeps in receive, where it could not see the stop token.
  const std::stop_callback wake(stop, [&socket] { stop_receiving(socket); });
  DatagramBatch batch(socket);
  DnsHandler handler(context, Transport::Udp);
  while (!stop.stop_requested()) {
    const auto count = batch.receive();
    if (!count) {
      // Going on leads back to the loop's check, so an interrupted receive still notices a stop.
      if (count.error().is(EINTR) || is_local_failure(count.error())) continue;
      return std::unexpected(count.error());
    }
    for (size_t i = 0; i < *count; ++i) {
      const SocketAddress client = NativeAddress{batch.sender(i)}.to_address();
      if (const auto reply = handler.handle_dns_request(batch.datagram(i), client)) {
        batch.queue_reply(i, *reply);
      }
    }
    batch.send_replies([](const IoError& error) { kDnsLog.debug("cannot send DNS response: {}", error); });
  }
  return {};
}

}  // namespace glanth
