// Where every thread of the runtime starts, so that a system that refuses threads, as under `pids.max`,
// `RLIMIT_NPROC` or short memory, is met in one way: the refusal is told once, and nobody asks the system
// again before `kRefusedThreadWait` has passed. Whoever is refused goes on without the thread, holding no
// lock that others need, and one thread of the process asks again on its behalf once the bound has passed.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/io_error.h"

namespace glanth {

// Long beside a thread's start, short beside how long a limit stays reached.
inline constexpr Duration kRefusedThreadWait = 1s;

// Told of the first refusal, with what the thread was for and the system's error, and of the first start
// after refusals. Called on the thread that asked; it must not block.
struct ThreadRefusalNotice {
  void (*refused)(std::string_view purpose, const IoError& error);
  void (*resumed)(std::string_view purpose);
};
void set_thread_refusal_notice(const ThreadRefusalNotice* notice);

// Runs `body` on a new thread. Fails with the system's error, or with the last refusal's when that was less
// than `kRefusedThreadWait` ago, without asking the system.
IoResult<std::jthread> start_thread(std::string_view purpose, std::move_only_function<void()> body);

// The same, for a thread that its owner cannot be without, as a loop's: throws std::system_error.
std::jthread start_needed_thread(std::string_view purpose, std::move_only_function<void()> body);

// Starts the one thread that asks again for threads that were refused, unless it runs; a refusal is told as
// one for `purpose`. The first start of any thread starts it too, so that it runs before a refusal can leave
// somebody waiting for it. A program that the system refuses from its start has no thread that would ask
// again, and asks for this one itself, at most once a bound, before it waits for work that needs threads.
IoResult<> start_thread_retries(std::string_view purpose);

// Runs `retry` once `kRefusedThreadWait` has passed since the last refusal, and not sooner than that after
// the last round of retries, on the thread that `start_thread_retries` starts: for somebody who was refused
// and has no thread of its own that would ask again. It runs without a lock of ours, asks the system itself,
// and calls this again if it is refused once more.
void ask_again_after_refusal(std::move_only_function<void()> retry);

// Whether the system refused the last thread asked for, less than `kRefusedThreadWait` ago.
bool are_threads_refused(Instant now);

// Before it, nobody asks the system for a thread; in the past while the system gives them.
Instant threads_refused_until();

// The error of the last refusal, while no start has succeeded since.
std::optional<IoError> thread_refusal();

// For tests: while on, every start is refused with EAGAIN, as the system refuses one at its limit. Turning
// it off forgets the last refusal, so that the next start asks the system.
void refuse_threads_in_tests(bool refused);

// For tests: the starts asked for since refusals in tests were last turned on, those that were refused
// without asking included.
size_t thread_starts_refused_in_tests();

}  // namespace glanth
