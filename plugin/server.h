// The serving side of the plugin protocol. The calling thread reads requests and answers hellos; checks run
// on a few loops of their own, and validations on a pool of their own.
#pragma once

#include <deque>

#include "plugin/plugin.h"
#include "plugin/response_writer.h"
#include "runtime/blocking_pool.h"
#include "runtime/loop_thread.h"

namespace glanth {

class PluginServer {
 public:
  // Starts the threads, and throws when the system refuses one.
  PluginServer(const Plugin& plugin, int output);

  // Serves until the input ends, and then until every validation and check is answered.
  Result<> serve(int input);

 private:
  Result<> read_requests(int input);
  Result<> handle(const Request::Hello& hello);
  Result<> handle(Request::Validate& validate);
  Result<> handle(Request::Check& check);
  Task<> answer_check(Request::Check check, IpAddress ip);

  // The daemon asks for up to this many validations at once, and one whose files hang keeps its thread while
  // it waits for them. On the shared pool they kept the key derivations of the logins waiting behind them,
  // and the checks timed out.
  static constexpr size_t kMostValidations = 128;

  const Plugin& plugin_;
  ResponseWriter writer_;
  BlockingPool validations_{1, kMostValidations};
  std::deque<LoopThread> loops_;
  size_t checks_started_ = 0;
};

// Writes "{name}: {text}" as a line of standard error, which the daemon logs.
void report(const Plugin& plugin, std::string_view text);

}  // namespace glanth
