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

// Refuses a message once it holds `capacity` of them. A channel may keep its messages in another queue with
// the same three calls, one that folds them together for instance; the channel's lock guards it.
template <typename T>
class BoundedQueue {
 public:
  // Not explicit, so that a channel is made from its capacity alone.
  BoundedQueue(size_t capacity = SIZE_MAX) : capacity_(capacity) {}  // NOLINT(google-explicit-constructor)

  // Leaves the message as it was when it refuses it.
  bool push(T& message) {
    if (messages_.size() >= capacity_) return false;
    messages_.push_back(std::move(message));
    return true;
  }

  std::optional<T> pop() {
    if (messages_.empty()) return std::nullopt;
    std::optional<T> message(std::move(messages_.front()));
    messages_.pop_front();
    return message;
  }

  bool empty() const { return messages_.empty(); }

 private:
  size_t capacity_;
  std::deque<T> messages_;
};

template <typename T, typename Queue = BoundedQueue<T>>
class Channel {
 public:
  explicit Channel(Queue queue = Queue()) : state_(std::make_shared<State>(std::move(queue))) {}

  // Never waits. A message that is not sent is dropped.
  SendStatus send(T message) const {
    {
      const std::scoped_lock lock(state_->mutex);
      if (state_->closed) return SendStatus::Closed;
      const bool was_empty = state_->messages.empty();
      if (!state_->messages.push(message)) return SendStatus::Full;
      if (!was_empty) return SendStatus::Sent;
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
    return state_->messages.pop();
  }

 private:
  struct State {
    explicit State(Queue queue) : messages(std::move(queue)) {}

    std::mutex mutex;
    Queue messages;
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
