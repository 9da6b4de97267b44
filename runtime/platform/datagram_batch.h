// What a UDP server needs to go fast: a socket for each thread, and many datagrams in one system call.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string_view>

#include "base/fd.h"

namespace glanth {

// Another socket on the address of a bound one; the kernel spreads the clients over them. The first is bound
// without that sharing, so that a port which another program holds is still noticed.
IoResult<Fd> open_sibling_socket(const Fd& bound);

// For a socket on a wildcard address: makes a DatagramBatch reply from the address that was asked.
IoResult<> report_destinations(const Fd& socket);

// Makes the current and every later `receive` on the socket return at once. Any thread may call it.
void stop_receiving(const Fd& socket);

// The datagrams that were last received, and the replies to them. It belongs to one thread.
class DatagramBatch {
 public:
  // A datagram that is longer is cut, and so is a reply.
  static constexpr size_t kMaxSize = 4096;

  // The socket must be a blocking one, and outlive the batch.
  explicit DatagramBatch(const Fd& socket);
  ~DatagramBatch();

  // Waits for a datagram, takes those behind it too, and gives their number.
  IoResult<size_t> receive();

  std::string_view datagram(size_t index) const;

  // Holds a sockaddr_in on an IPv4 socket.
  const sockaddr_in6& sender(size_t index) const;

  // Takes the place of the datagram.
  void queue_reply(size_t index, std::string_view bytes);

  // Never waits. A reply that cannot be sent is reported and does not hold back the others.
  void send_replies(const std::function<void(const IoError&)>& report);

 private:
  struct Buffers;

  int socket_;
  std::unique_ptr<Buffers> buffers_;
  size_t replies_ = 0;
};

}  // namespace glanth
