#include "daemon/checker/idle_connections.h"

#include <sys/socket.h>
#include <unistd.h>

namespace glanth {
namespace {

// Firewalls forget quiet connections without telling either end, and a check would time out on one.
constexpr Duration kMaxIdleTime = 90s;

// A server may send "408 Request Timeout" before it closes, which must not pass for the next answer.
bool is_open_and_quiet(const Stream& stream) {
  char byte = 0;
  return ::recv(stream.fd(), &byte, 1, MSG_PEEK) < 0 && errno == EAGAIN;
}

// The limit may be changed from outside, so it is read again once a second rather than by a system call at
// each check on a kept connection.
long descriptor_limit(Instant now) {
  thread_local long limit = 0;
  thread_local std::optional<Instant> read_at;
  if (!read_at || now - *read_at >= 1s) {
    limit = ::sysconf(_SC_OPEN_MAX);
    read_at = now;
  }
  return limit;
}

// A new descriptor gets the lowest free number, so a high number shows that few are left.
bool is_scarce(int fd, Instant now) {
  return fd >= descriptor_limit(now) / 4 * 3;
}

}  // namespace

std::optional<HttpConnection> IdleConnections::take(const SocketAddress& target, const Trust* trust) {
  auto idle = remove(target);
  if (!idle || idle->connection.trust.get() != trust || monotonic_now() - idle->since > kMaxIdleTime ||
      !is_open_and_quiet(idle->connection.stream)) {
    return std::nullopt;
  }
  return std::move(idle->connection);
}

void IdleConnections::keep(const SocketAddress& target, HttpConnection connection) {
  const Instant now = monotonic_now();
  if (is_scarce(connection.stream.fd(), now)) return;
  Idle idle{std::move(connection), now};
  const std::scoped_lock lock(mutex_);
  if (idle_.insert_or_assign(target, std::move(idle)).second) kept_.fetch_add(1, std::memory_order_relaxed);
}

void IdleConnections::forget(const SocketAddress& target) {
  remove(target);
}

std::optional<IdleConnections::Idle> IdleConnections::remove(const SocketAddress& target) {
  if (kept_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  const std::scoped_lock lock(mutex_);
  const auto found = idle_.find(target);
  if (found == idle_.end()) return std::nullopt;
  std::optional<Idle> idle(std::move(found->second));
  idle_.erase(found);
  kept_.fetch_sub(1, std::memory_order_relaxed);
  return idle;
}

}  // namespace glanth
