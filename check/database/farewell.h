// Takes leave of a server that has let the check in. Servers count a connection that just ends as aborted,
// and log it.
#pragma once

#include "check/frame/connection.h"

namespace glanth {

class Farewell {
 public:
  // The connection must outlive this.
  Farewell(Connection& connection, std::string last_message)
      : connection_(connection), last_message_(std::move(last_message)) {}
  Farewell(const Farewell&) = delete;
  Farewell& operator=(const Farewell&) = delete;

  // If the check was cancelled before `say`, takes the connection and closes it in the background.
  ~Farewell();

  // Sends the last message and shuts the connection down. A failure is of no interest.
  Task<> say();

 private:
  Connection& connection_;
  std::optional<std::string> last_message_;
};

}  // namespace glanth
