// The task that checks one backend of one service, again and again, and reports each result. It belongs to
// its check loop: other threads reach it through a CheckHandle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/checker/checker.h"
#include "daemon/config/config.h"
#include "daemon/schedule/health.h"
#include "daemon/schedule/report_outbox.h"
#include "runtime/job.h"

namespace glanth {

// What the tasks of one service share. A reload that changes it gives them another.
struct CheckedService {
  std::string name;
  SharedChecker checker;
  ServiceSettings settings;
};

struct CheckAssignment {
  std::shared_ptr<const CheckedService> service;
  std::string backend;
  SocketAddress target;
  uint64_t generation = 0;
};

class CheckTask {
 public:
  CheckTask(CheckAssignment assignment, ReportOutbox& outbox)
      : assignment_(std::move(assignment)), outbox_(outbox) {}

  void start() { job_ = Job(run()); }

  // Abandons a check that is under way.
  void stop();

  // Holds from the next cycle on. A new interval or jitter also moves the end of the pending wait.
  void update(std::shared_ptr<const CheckedService> service);

  // True once an exception has ended the task. Any thread may ask.
  bool has_ended() const { return ended_; }

 private:
  struct CycleResult {
    CheckOutcome outcome;
    std::optional<Duration> latency;  // Of the check, when one was made.
  };

  const ServiceSettings& settings() const { return assignment_.service->settings; }

  Task<> run();
  Task<> wait_until_due(Pace pace);
  Task<> timing_change();
  Task<Pace> run_cycle();
  Pace conclude_cycle(CycleResult result, const ServiceSettings& settings);
  void log_pass(Duration latency) const;
  void log_state_change(const CheckReport& report) const;

  CheckAssignment assignment_;
  ReportOutbox& outbox_;
  BackendHealth health_;
  WaitQueue timing_changed_;
  std::atomic<bool> ended_ = false;
  Job job_;
};

}  // namespace glanth
