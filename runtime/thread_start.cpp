#include "runtime/thread_start.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace glanth {
namespace {

std::atomic<const ThreadRefusalNotice*> refusal_notice = nullptr;
std::atomic<bool> refused_in_tests = false;
std::atomic<size_t> refused_in_tests_count = 0;

// The instant before which nobody asks again, and the error that the system gave then.
std::atomic<Instant::rep> refused_until = 0;
std::atomic<int> last_refusal = 0;
std::atomic<bool> refusing = false;

std::unexpected<int> refuse(std::string_view purpose, int error) {
  last_refusal = error;
  refused_until = saturating_add(monotonic_now(), kRefusedThreadWait).time_since_epoch().count();
  const ThreadRefusalNotice* const notice = refusal_notice;
  if (!refusing.exchange(true) && notice) notice->refused(purpose, IoError::os(error));
  return std::unexpected(error);
}

// Fails with the error number.
std::expected<std::jthread, int> start(std::string_view purpose, std::move_only_function<void()> body) {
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
  const ThreadRefusalNotice* const notice = refusal_notice;
  if (refusing.load(std::memory_order_relaxed) && refusing.exchange(false) && notice)
    notice->resumed(purpose);
  return thread;
}

}  // namespace

void set_thread_refusal_notice(const ThreadRefusalNotice* notice) {
  refusal_notice = notice;
}

bool are_threads_refused(Instant now) {
  return now.time_since_epoch().count() < refused_until;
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

void refuse_threads_in_tests(bool refused) {
  if (refused) refused_in_tests_count = 0;
  refused_in_tests = refused;
  if (!refused) refused_until = 0;
}

size_t thread_starts_refused_in_tests() {
  return refused_in_tests_count;
}

}  // namespace glanth
