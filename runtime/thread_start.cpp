#include "runtime/thread_start.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace glanth {
namespace {

std::atomic<const ThreadRefusalNotice*> refusal_notice = nullptr;
std::atomic<bool> refused_in_tests = false;
std::atomic<size_t> refused_in_tests_count = 0;

// The instant before which nobody asks again, and the error that the system gave then.
std::atomic<Instant::rep> refused_until = 0;
std::atomic<int> last_refusal = 0;
std::atomic<bool> last_refused = false;  // No start has succeeded since.
std::atomic<bool> refusing = false;      // And that was told.

// A refusal before a program has said how to tell of it is told with the next one.
std::unexpected<int> refuse(std::string_view purpose, int error) {
  last_refusal = error;
  last_refused = true;
  refused_until = saturating_add(monotonic_now(), kRefusedThreadWait).time_since_epoch().count();
  const ThreadRefusalNotice* const notice = refusal_notice;
  if (notice && !refusing.exchange(true)) notice->refused(purpose, IoError::os(error));
  return std::unexpected(error);
}

// Fails with the error number.
std::expected<std::jthread, int> ask(std::string_view purpose, std::move_only_function<void()> body) {
  if (refused_in_tests) {
    ++refused_in_tests_count;
    return refuse(purpose, EAGAIN);
  }
  if (are_threads_refused(monotonic_now())) return std::unexpected(last_refusal.load());
  std::jthread thread;
  try {
    thread = std::jthread(std::move(body));
  } catch (const std::system_error& error) {
    return refuse(purpose, error.code().value());
  }
  last_refused = false;
  const ThreadRefusalNotice* const notice = refusal_notice;
  if (refusing.load(std::memory_order_relaxed) && refusing.exchange(false) && notice)
    notice->resumed(purpose);
  return thread;
}

// Never destroyed, since their thread waits on them until the process ends.
struct Retries {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::move_only_function<void()>> waiting;
};

Retries& retries() {
  static auto& pending = *new Retries();
  return pending;
}

std::atomic<bool> retrying = false;
std::mutex retries_starting;

// A round begins once the last refusal's bound has passed, and a bound after the round before, so that
// retries that are refused again never spin.
void run_retries() {
  ::pthread_setname_np(::pthread_self(), "glanth-retry");
  Retries& pending = retries();
  std::unique_lock lock(pending.mutex);
  Instant last_round = Instant::min();
  while (true) {
    pending.added.wait(lock, [&pending] { return !pending.waiting.empty(); });
    const Instant due = std::max(threads_refused_until(), saturating_add(last_round, kRefusedThreadWait));
    if (monotonic_now() < due) {
      pending.added.wait_until(lock, due);
      continue;
    }
    last_round = monotonic_now();
    auto round = std::exchange(pending.waiting, {});
    lock.unlock();
    for (auto& retry : round) retry();
    round.clear();
    lock.lock();
  }
}

// Under `retries_starting`.
std::expected<void, int> ask_for_retries(std::string_view purpose) {
  if (retrying.load()) return {};
  auto thread = ask(purpose, run_retries);
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  retrying = true;
  return {};
}

// Under the purpose of the start that needs it, which does not wait for another that asks for it meanwhile.
std::expected<void, int> start_retries(std::string_view purpose) {
  if (retrying.load(std::memory_order_acquire)) return {};
  const std::unique_lock lock(retries_starting, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  return ask_for_retries(purpose);
}

std::expected<std::jthread, int> start(std::string_view purpose, std::move_only_function<void()> body) {
  if (auto retries = start_retries(purpose); !retries) return std::unexpected(retries.error());
  return ask(purpose, std::move(body));
}

}  // namespace

void set_thread_refusal_notice(const ThreadRefusalNotice* notice) {
  refusal_notice = notice;
}

bool are_threads_refused(Instant now) {
  return now < threads_refused_until();
}

Instant threads_refused_until() {
  return Instant(Duration(refused_until.load()));
}

std::optional<IoError> thread_refusal() {
  if (!last_refused) return std::nullopt;
  return IoError::os(last_refusal);
}

IoResult<std::jthread> start_thread(std::string_view purpose, std::move_only_function<void()> body) {
  auto thread = start(purpose, std::move(body));
  if (!thread) return std::unexpected(IoError::os(thread.error()));
  return *std::move(thread);
}

std::jthread start_needed_thread(std::string_view purpose, std::move_only_function<void()> body) {
  auto thread = start(purpose, std::move(body));
  if (!thread) throw std::system_error(thread.error(), std::generic_category(), "cannot start a thread");
  return *std::move(thread);
}

IoResult<> start_thread_retries(std::string_view purpose) {
  const std::scoped_lock lock(retries_starting);
  if (auto started = ask_for_retries(purpose); !started) return std::unexpected(IoError::os(started.error()));
  return {};
}

void ask_again_after_refusal(std::move_only_function<void()> retry) {
  Retries& pending = retries();
  {
    const std::scoped_lock lock(pending.mutex);
    pending.waiting.push_back(std::move(retry));
  }
  pending.added.notify_one();
}

void refuse_threads_in_tests(bool refused) {
  if (refused) refused_in_tests_count = 0;
  refused_in_tests = refused;
  if (!refused) refused_until = 0;
}

size_t thread_starts_refused_in_tests() {
  return refused_in_tests_count;
}

}  // namespace glanth
