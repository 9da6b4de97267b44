// What a UDP server needs to go fast: a socket for each thread, and many datagrams in one system call.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace glanth {

struct SpreadSocket {
  std::vector<Fd> sockets;

  // While it is open no other program can join them. Linux before 5.7 gives one to privileged processes only.
  Fd guard;
};

// Makes a bound UDP socket one of `count` on its address, over which the kernel spreads the clients. Sharing
// begins only now, so that the bind has noticed a port which another program holds. The sockets block, and
// on a wildcard address they reply from the address that was asked.
IoResult<SpreadSocket> spread_socket(Fd bound, size_t count);

// Makes the current and every later `receive` on the socket return at once. Any thread may call it.
void stop_receiving(const Fd& socket);

// The datagrams that were last received, and the replies to them. It belongs to one thread.
class DatagramBatch {
 public:
  // A datagram that is longer is cut, and so is a reply.
  static constexpr size_t kMaxSize = 4096;

  // The socket must come from `spread_socket`, and outlive the batch.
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
