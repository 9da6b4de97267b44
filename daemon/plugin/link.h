// The way to whichever process of a plugin is running: the queue of its requests, and the table of those that
// wait for an answer. A task on any loop may ask; the rest is for the plugin's own tasks on its own loop.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "plugin/messages.h"
#include "runtime/wakeup.h"

namespace glanth {

enum class NoAnswer : uint8_t { Unavailable, Busy, Exited };

std::string no_answer_text(NoAnswer why, std::string_view plugin);

class PluginLink {
 public:
  using Answer = Result<Response::Any, NoAnswer>;

  static constexpr size_t kQueueCapacity = 1024;
  static constexpr unsigned kMaxUnanswered = 3;

  // Gives the request its id, and waits without limit, or until `unwanted` wakes, if it is given. A request
  // that is cancelled when its budget has about run out counts as unanswered. One that is no longer wanted is
  // the plugin's fault in no way: it counts for nothing, and its line is not written if it still waits in the
  // queue.
  Task<Answer> ask(Request::Any request, Duration budget, const Wakeup* unwanted = nullptr);

  // For a process that has answered the handshake.
  void open();

  // Requests that were queued before are still written and answered.
  void refuse_requests();

  // The process will answer no more: every waiting request fails.
  void close();

  // The lines queued since the last call, or nothing once requests are refused and none is left.
  Task<std::optional<std::string>> next_lines();

  // Until their lines are in the pipe, requests keep their places in the queue. Bytes `left` of a write mean
  // that the pipe is full.
  void count_written(std::string_view bytes, size_t left);

  // False if nobody waits for that id. Any answer shows that the plugin has not stopped answering.
  bool deliver(uint64_t id, Response::Any response);

  // Waits until `kMaxUnanswered` requests in a row have gone unanswered. Only a request that reached the
  // plugin counts: its line was in the pipe, or the pipe was full.
  Task<> wait_until_unresponsive();
  bool is_unresponsive();

  // Waits until requests have gone unanswered that the plugin's loop did not write in time, as when it is
  // held up: the daemon fell behind, not the plugin.
  Task<> wait_until_behind();

  // How many such requests since the last call.
  size_t take_unsent();

 private:
  struct Pending {
    Answer answer = std::unexpected(NoAnswer::Exited);
    Wakeup settled;
  };

  class RequestGuard;

  // A line of `queue_`, in the order of the queue.
  struct QueuedLine {
    uint64_t id;
    size_t size;
  };

  Result<uint64_t, NoAnswer> submit(Request::Any& request, Pending& pending);
  void withdraw(uint64_t id, Instant overdue_at);
  void let_go(uint64_t id);
  std::optional<std::string> take_lines();
  bool reached_plugin(uint64_t id) const;

  Wakeup queue_changed_;
  Wakeup went_unanswered_;
  Wakeup fell_behind_;

  std::mutex mutex_;
  bool accepting_ = false;
  uint64_t next_id_ = 1;  // Goes on across restarts.
  std::string queue_;
  std::deque<QueuedLine> queued_;   // The lines of `queue_`, which the writer has not taken yet.
  std::deque<uint64_t> unwritten_;  // In the order of their lines.
  bool writing_ = false;            // The lines that were last taken are not yet in the pipe.
  bool pipe_full_ = false;
  std::unordered_map<uint64_t, Pending*> pending_;
  unsigned unanswered_ = 0;
  bool unresponsive_ = false;
  size_t unsent_ = 0;
};

}  // namespace glanth
