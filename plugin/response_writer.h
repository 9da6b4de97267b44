// Writes a plugin's answers from a thread of its own, so that a slow reader holds up no check.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/io_error.h"
#include "plugin/messages.h"

namespace glanth {

class ResponseWriter {
 public:
  // Where an answer stands among those that leave in the order of their requests.
  enum class Place : uint64_t {};

  explicit ResponseWriter(int output);

  // Announces one call of `send_response`.
  void owe_response();

  // Announces one call of `send_in_place`, whose answer follows those of the places held before it.
  Place hold_place();

  // Any thread may call them. After a write has failed, answers are dropped.
  void send_response(const Response::Any& response);
  void send_in_place(Place place, const Response::Any& response);

  // Waits until every answer that is owed has been written, and gives the first failure.
  IoResult<> finish();

 private:
  void write_until_finished(int output, const std::stop_token& finishing);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::string lines_;
  size_t owed_ = 0;
  std::deque<std::optional<std::string>> held_;  // From the place `first_held_` on.
  uint64_t first_held_ = 0;
  IoResult<> status_;
  std::jthread thread_;
};

}  // namespace glanth
