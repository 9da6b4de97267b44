// A queue of messages: any thread may send, and one task receives. Copies are the same channel.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/loop.h"
#include "runtime/wakeup.h"

namespace glanth {

enum class SendStatus : uint8_t { Sent, Full, Closed };

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity = SIZE_MAX) : state_(std::make_shared<State>(capacity)) {}

  // Never waits. A message that is not sent is dropped.
  SendStatus send(T message) const {
    {
      const std::scoped_lock lock(state_->mutex);
      if (state_->closed) return SendStatus::Closed;
      if (state_->messages.size() >= state_->capacity) return SendStatus::Full;
      state_->messages.push_back(std::move(message));
      if (state_->messages.size() > 1) return SendStatus::Sent;
    }
    state_->changed.notify();
    return SendStatus::Sent;
  }

  // Refuses further messages. Those already sent can still be received.
  void close() const {
    {
      const std::scoped_lock lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify();
  }

  // The next message, or nothing once the channel is closed and empty. Cancelling the wait loses nothing.
  Task<std::optional<T>> receive() const {
    co_await Cooperate();
    while (!is_ready()) co_await state_->changed.wait();
    co_return try_receive();
  }

  std::optional<T> try_receive() const {
    const std::scoped_lock lock(state_->mutex);
    if (state_->messages.empty()) return std::nullopt;
    std::optional<T> message(std::move(state_->messages.front()));
    state_->messages.pop_front();
    return message;
  }

 private:
  struct State {
    explicit State(size_t most) : capacity(most) {}

    const size_t capacity;
    std::mutex mutex;
    std::deque<T> messages;
    bool closed = false;
    Wakeup changed;
  };

  bool is_ready() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->closed || !state_->messages.empty();
  }

  std::shared_ptr<State> state_;
};

}  // namespace glanth
