/*
 * Sends a server the last message and shuts the connection down, either awaited through `say` or
 * detached from the destructor.
 */
#include "check/database/farewell.h"

#include "runtime/deadline.h"
#include "runtime/job.h"

namespace glanth {
namespace {

constexpr Duration kBackgroundLimit = 1s;

Task<> send_and_shut_down(Stream& stream, std::string message) {
  if (co_await stream.write_all(message)) co_await stream.shut_down();
}

Task<> close_in_background(Connection connection, std::string message) {
  co_await with_timeout(kBackgroundLimit, send_and_shut_down(connection.stream(), std::move(message)));
}

}  // namespace

Farewell::~Farewell() {
  if (last_message_) detach(close_in_background(std::move(connection_), *std::move(last_message_)));
}

Task<> Farewell::say() {
  // The message is taken as soon as `say` is called, so the destructor then does nothing. A second
  // call would throw.
  return send_and_shut_down(connection_.stream(), std::exchange(last_message_, std::nullopt).value());
}

}  // namespace glanth
