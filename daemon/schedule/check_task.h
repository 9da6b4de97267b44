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
#include "daemon/peers/voter.h"
#include "daemon/schedule/health.h"
#include "daemon/schedule/report_outbox.h"
#include "runtime/deadline.h"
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
  std::unique_ptr<BackendVoter> voter;  // In a daemon that has a peer group.
};

class CheckTask {
 public:
  CheckTask(CheckAssignment assignment, ReportOutbox& outbox)
      : assignment_(std::move(assignment)), outbox_(outbox) {}

  void start() { job_.start(run()); }

  // Abandons a check that is under way.
  void stop();

  // Holds from the next cycle on. A new interval or jitter also moves the end of the pending wait.
  void update(std::shared_ptr<const CheckedService> service);

  // True once an exception has ended the task. Any thread may ask.
  bool has_ended() const { return ended_; }

 private:
  const ServiceSettings& settings() const { return assignment_.service->settings; }

  Task<> run();
  Instant begin_wait(Pace pace);
  Instant draw_due() const;
  Task<> sleep_until_due(Instant due);
  Task<> recheck_request();
  bool heeds(const PeerDownNotice& notice);
  Task<Pace> run_cycle();
  Pace conclude_cycle(BackendVoter::Decision result, std::optional<Duration> latency,
                      const ServiceSettings& settings);
  void send_report(CheckOutcome outcome, std::optional<HealthState> from);
  void log_pass(Duration latency) const;
  void log_lone_failure(std::string_view reason) const;
  void log_state_change(const CheckReport& report) const;

  CheckAssignment assignment_;
  ReportOutbox& outbox_;
  BackendHealth health_;
  Alarm due_;  // Between cycles.
  Instant cycle_end_;
  Pace pace_ = Pace::Normal;
  std::atomic<bool> ended_ = false;
  PinnedJob job_;
};

}  // namespace glanth
