// The DNS server: its sockets and the threads that serve them. It belongs to the control loop.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "daemon/config/config.h"
#include "daemon/dns/handler.h"
#include "runtime/channel.h"
#include "runtime/loop_thread.h"

namespace glanth {

// Destroying it closes every socket and waits for its threads.
class DnsServer {
 public:
  // Binds every address, for UDP and then for TCP, before it answers on any.
  static Result<std::unique_ptr<DnsServer>> start(const DnsConfig& config, uint32_t serial,
                                                  std::shared_ptr<const StateTable> view);

  // Takes everything but the addresses.
  void reconfigure(const DnsConfig& config) { context_.configure(config); }

  std::shared_ptr<const RateLimiter> rate_limiter() const { return context_.rate_limiter; }

  // Waits until a listener has ended, which none should, and says which and how.
  Task<std::string> listener_ended() const;

 private:
  DnsServer(const DnsConfig& config, uint32_t serial, std::shared_ptr<const StateTable> view)
      : context_(config, serial, std::move(view)) {}

  DnsContext context_;
  Channel<std::string> ends_;
  std::vector<Fd> udp_guards_;
  std::vector<std::jthread> udp_threads_;
  LoopThread tcp_thread_{"glanth-dns-tcp"};
};

}  // namespace glanth
