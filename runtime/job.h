// Tasks that run beside the one that started them, on the same loop. They begin on the loop's next turn.
// A job must not destroy the Job or the JobSet that it is running in.
#pragma once

#include <list>
#include <memory>

#include "base/result.h"
#include "runtime/task.h"
#include "runtime/wait_queue.h"

namespace glanth {

// Owns one running task. Destroying or overwriting the Job cancels it.
class [[nodiscard]] Job {
 public:
  Job();
  explicit Job(Task<> task);
  Job(Job&& other) noexcept;
  Job& operator=(Job&& other) noexcept;
  ~Job();

  bool is_running() const;

  // Of a job that has ended: success, or the text of the exception that escaped it.
  const Result<>& result() const;

  // Waits for the end. The Job must outlive the wait.
  Task<Result<>> join();

 private:
  struct State;

  std::unique_ptr<State> state_;
};

// Owns one running task, as a Job does, for an owner that never moves it and never asks about the task's end.
// It needs no memory beside the task's frame, which counts where every backend has one. The frame of a task
// that has ended, with any exception that escaped it, stays until the next start or cancel.
class PinnedJob {
 public:
  PinnedJob() = default;
  PinnedJob(const PinnedJob&) = delete;
  PinnedJob& operator=(const PinnedJob&) = delete;

  // Cancels the task that runs, if any.
  void start(Task<> task);
  void cancel();

 private:
  Task<> task_;
  Waiter start_;
};

// Owns any number of tasks whose ends nobody asks about, such as one for each connection. An exception that
// escapes one of them is written to standard error.
class JobSet {
 public:
  JobSet() = default;
  JobSet(const JobSet&) = delete;
  JobSet& operator=(const JobSet&) = delete;
  ~JobSet() { cancel_all(); }

  void spawn(Task<> task);
  void cancel_all();
  size_t size() const { return running_.size(); }

  Task<> wait_until_fewer_than(size_t count);
  Task<> wait_until_empty() { return wait_until_fewer_than(1); }

 private:
  Task<> run(Task<> task, std::list<Job>::iterator place);

  std::list<Job> running_;
  std::list<Job> ended_;  // The last to end, which could not destroy itself.
  WaitQueue shrunk_;
};

// Runs the task until it ends or the loop does.
void detach(Task<> task);

}  // namespace glanth
