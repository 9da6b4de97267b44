#include "daemon/store/writer.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/decimal.h"
#include "base/saturating.h"
#include "daemon/log/log.h"
#include "daemon/log/warning_limiter.h"
#include "daemon/store/clock_watch.h"
#include "daemon/store/lock_table.h"
#include "daemon/store/service_table.h"
#include "format/heartbeat.h"
#include "format/keys.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"
#include "runtime/wait_queue.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::writer");

constexpr uint32_t kHeartbeatsPerReaderCheck = 60;
constexpr size_t kMaxMessagesPerPass = 1024;

// A heartbeat that is later than this moves the following ones, which therefore never come in a burst.
constexpr Duration kHeartbeatTolerance = 5ms;

// The heartbeat stays at the last turn of the check loop that has gone longest without one, which is logged
// once it is this far behind.
constexpr Duration kCheckLoopLagToLog = 1s;

// How long a stop waits for the store's last commits. Any process that reads the store can hold the lock
// file's writer mutex for as long as it likes, and a commit waits for it.
constexpr Duration kStopPatience = 5s;

// A lookup holds its transaction for microseconds, and a status for a moment. One that is held for longer
// keeps every page that the commits since have freed from use, and the store grows by a copy of each record
// rewritten.
constexpr Duration kReaderPatience = 10s;

// How often a commit that a process holds up looks again whether that process has ended.
constexpr Duration kHolderLook = 1s;

// Whose name the writer mutex bore, when a commit that waited for it freed it.
enum class FreedHolder { Ended, OwnThread };

// What a look at the writer mutex that a commit waits for found, and whether it freed it.
struct WriterMutexLook {
  std::optional<pid_t> holder;  // None where only the commit itself can be what holds it up.
  std::optional<FreedHolder> freed;
  uint64_t named_since = 0;  // When the holder was first seen, in ticks since boot.
};

struct FinishedCommit {
  LmdbResult<StoreSizes> sizes;
  std::optional<StoreReader> oldest_reader;
};

// The reader of the oldest commit, since the first commit that found it.
struct PinningReader {
  StoreReader reader;
  Instant since;
  bool reported = false;
};

std::optional<std::string> encode_listen_list(const std::optional<std::vector<SocketAddress>>& addresses) {
  if (!addresses) return std::nullopt;
  std::vector<std::string> texts;
  for (const SocketAddress& address : *addresses) texts.push_back(address.to_string());
  return to_json(texts);
}

void log_clock_jump(int64_t millis) {
  const std::string_view direction = millis < 0 ? "backward" : "forward";
  const uint64_t jump_ms = magnitude(millis);
  kLog.warn({{"event", "clock_jumped"}, {"direction", direction}, {"jump_ms", jump_ms}},
            "host clock jumped {} by {} s; prefer slewing (chrony) to stepping the clock", direction,
            rounded_seconds(jump_ms));
}

// Until when every check loop is known to have turned, and what the log says of one that has not for long.
class CheckLoopWatch {
 public:
  explicit CheckLoopWatch(std::shared_ptr<const Pulses> loops) : loops_(std::move(loops)) {}

  // `now`, or the last beat of the loop that has gone longest without one.
  Instant turned_by(Instant now) {
    const std::optional<Beat> oldest = loops_->oldest();
    const Instant turned = oldest ? std::min(oldest->at, now) : now;
    const bool lags = now - turned > kCheckLoopLagToLog;
    if (lags && !stalled_) {
      kLog.warn({{"event", "check_loop_stalled"}, {"thread", oldest->thread}},
                "check loop thread {} has not turned for {}; the heartbeat waits for it", oldest->thread,
                format_duration_secs(to_millis(now - turned)));
    } else if (!lags && stalled_) {
      kLog.info({{"event", "check_loop_resumed"}, {"thread", *stalled_}},
                "check loop thread {} turns again; the heartbeat goes on", *stalled_);
    }
    stalled_ = lags ? std::optional(oldest->thread) : std::nullopt;
    return turned;
  }

 private:
  std::shared_ptr<const Pulses> loops_;
  std::optional<pid_t> stalled_;
};

// Three tasks on one loop: one takes the messages, one beats, and one does what they ask of the store.
class Writer {
 public:
  explicit Writer(WriterSetup setup)
      : store_(std::move(setup.store)),
        services_(setup.view, std::move(setup.saved_history)),
        meta_(std::move(setup.meta)),
        view_(std::move(setup.view)),
        messages_(std::move(setup.messages)),
        check_loops_(std::move(setup.check_loops)),
        heartbeat_period_(setup.heartbeat_period),
        wall_clock_ms_(std::move(setup.wall_clock_ms)),
        commit_patience_(setup.commit_patience),
        commit_failure_warning_(setup.commit_failure_pause) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { messages_.close(); }

  Task<> run() {
    // For `top`, and for whoever must tell this thread's stall from the others'.
    co_await store_thread_.run([] { ::pthread_setname_np(::pthread_self(), "glanth-store"); });
    const auto ended =
        co_await race(catch_exceptions(run_store_jobs()), receive_messages(), beat(), give_up_stopping());
    if (ended.index() == 0 && !std::get<0>(ended)) {
      throw std::runtime_error(
          "a store commit or reader check panicked; the writer stops, and the daemon exits with status 70");
    }
  }

 private:
  Task<> receive_messages() {
    while (!stopping_) {
      auto message = co_await messages_.receive();
      if (!message) co_return;
      handle_pass(std::move(message));
    }
    co_await never();
  }

  // Also takes the messages that are waiting, so that a writer that has fallen behind catches up.
  void handle_pass(std::optional<WriterMessage> message) {
    for (size_t taken = 1; message; ++taken) {
      std::visit([this](auto& content) { this->handle(std::move(content)); }, *message);
      if (stopping_ || taken == kMaxMessagesPerPass) break;
      message = messages_.try_receive();
    }
    services_.publish_outdated_rows();
    if (!message) note_caught_up();
  }

  void handle(CheckReports reports) {
    for (const CheckReport& report : reports) {
      if (report.folded) note_folded(report.folded->counted.checks);
    }
    if (services_.apply_check_results(std::move(reports)) == Urgency::AtOnce) request_commit();
  }

  void note_folded(const CheckCounts& checks) {
    for (const uint64_t folded : checks) folded_since_behind_ += folded;
  }

  void note_caught_up() {
    if (folded_since_behind_ == 0) return;
    kLog.warn({{"folded", folded_since_behind_}},
              "the writer fell behind the checks, and folded {} of their results into later ones of the "
              "same backends; the store and the history lost no change of state",
              folded_since_behind_);
    folded_since_behind_ = 0;
  }

  void handle(const ServicesChanged& message) {
    if (!std::exchange(started_, true)) begin_first_batch();
    services_.apply_services_changed(message, batch_);
    batch_.write(kSiteKey, message.site);
    request_commit();
  }

  void handle(const CheckNotCounted& message) {
    note_folded(message.folded);
    services_.count_not_counted(message);
  }

  void handle(PeersStatus message) {
    meta_.peers_json = std::move(message.status_json);
    batch_.write(kPeersKey, meta_.peers_json);
  }

  void handle(const CheckTaskRestarted& message) {
    services_.apply_task_restart(message, wall_clock_ms_());
    request_commit();
  }

  static void handle(const CatchUp& message) { message.done.notify(); }

  void handle(Stop /*message*/) {
    stopping_ = true;
    batch_.write(kHeartbeatKey, std::to_string(kStoppedHeartbeat));
    request_commit();
  }

  void begin_first_batch() {
    figures_.started_at_ms = wall_clock_ms_();
    view_->publish_writer_figures(figures_);
    batch_.clears_services = true;
    batch_.write(kSchemaVersionKey, std::string(kSchemaVersion));
    batch_.write(kStartedAtKey, std::to_string(figures_.started_at_ms));
    batch_.write(kHeartbeatKey, std::to_string(figures_.started_at_ms));
    view_->mark_current(monotonic_now());
    batch_.write(kDnsListenKey, encode_listen_list(meta_.dns_listen));
    batch_.write(kMetricsListenKey, encode_listen_list(meta_.metrics_listen));
    batch_.write(kPeersKey, meta_.peers_json);
  }

  Task<> beat() {
    for (Instant due = from_now(heartbeat_period_);; due += heartbeat_period_) {
      co_await sleep_until(due);
      const Instant now = monotonic_now();
      if (now - due > kHeartbeatTolerance) due = now;
      if (!stopping_) write_heartbeat(wall_clock_ms_(), now);
    }
  }

  void write_heartbeat(uint64_t wall_ms, Instant now) {
    if (++heartbeats_since_reader_check_ >= kHeartbeatsPerReaderCheck) reader_check_wanted_ = true;
    if (const auto jump = clock_watch_.sample(wall_ms, now)) {
      ++figures_.clock_jumps;
      view_->publish_writer_figures(figures_);
      if (jump->worth_logging) log_clock_jump(jump->millis);
    }
    // Readers take the heartbeat for the time up to which the states are current, which is only as late as
    // every check loop has turned.
    const Instant turned = check_loops_.turned_by(now);
    const auto behind = std::chrono::ceil<std::chrono::milliseconds>(now - turned).count();
    batch_.write(kHeartbeatKey, std::to_string(saturating_sub(wall_ms, static_cast<uint64_t>(behind))));
    view_->mark_current(turned);
    request_commit();
  }

  // A commit that is held up runs on unheard, and its thread with it, until the process ends.
  Task<> give_up_stopping() {
    while (!stopping_) co_await job_wanted_.wait();
    co_await sleep_until(from_now(kStopPatience));
    const std::string waited = rounded_seconds(to_millis(kStopPatience));
    const uint64_t lost = services_.changes_of_state() - changes_stored_;
    if (lost == 0) {
      kLog.error("the state store's last commit has waited {} s; stopping without it", waited);
    } else {
      kLog.error({{"lost", lost}},
                 "the state store's last commit has waited {} s; stopping without it, so the store's history "
                 "lacks the last {} changes of state, which the log has",
                 waited, lost);
    }
  }

  void request_commit() {
    commit_wanted_ = true;
    job_wanted_.wake_all();
  }

  // Ends when a stop has left nothing to do.
  Task<> run_store_jobs() {
    while (true) {
      if (std::exchange(reader_check_wanted_, false)) {
        co_await check_reader_slots();
      } else if (std::exchange(commit_wanted_, false)) {
        co_await commit();
      } else if (stopping_) {
        co_return;
      } else {
        co_await job_wanted_.wait();
      }
    }
  }

  Task<> check_reader_slots() {
    heartbeats_since_reader_check_ = 0;
    const auto checked = co_await store_thread_.run([store = store_] { return store->check_reader_slots(); });
    if (!checked) kLog.error("cannot check the state store's reader slots: {}", checked.error());
  }

  Task<> commit() {
    services_.write_changes(batch_);
    const uint64_t changes_of_state = services_.changes_of_state();
    const auto batch = std::make_shared<StoreBatch>(std::exchange(batch_, {}));
    const Instant began = monotonic_now();
    auto finished = co_await race(store_thread_.run([store = store_, batch] {
      auto sizes = store->commit(*batch);
      return FinishedCommit{std::move(sizes), store->oldest_reader()};
    }),
                                  report_stall(began));
    const auto& [sizes, oldest_reader] = std::get<0>(finished);
    watch_oldest_reader(oldest_reader);
    if (std::exchange(stalled_, false)) {
      kLog.warn("state store commit went through after {} s",
                rounded_seconds(to_millis(monotonic_now() - began)));
    }
    if (sizes) {
      changes_stored_ = changes_of_state;
      report_commits_resumed();
      figures_.last_commit_ms = wall_clock_ms_();
      figures_.store_sizes = *sizes;
    } else {
      report_commit_failure(sizes.error());
      ++figures_.commit_failures;
      batch_.retain_failed_writes(std::move(*batch));
      reader_check_wanted_ = true;  // A reader that died may be what keeps the map full.
    }
    view_->publish_writer_figures(figures_);
  }

  // Every change of state asks for a commit at once, and while commits fail, each fails. What the log leaves
  // out, it counts, and a stop tells the count at once.
  bool commit_report_due() { return stopping_ || commit_failure_warning_.admit(monotonic_now()); }

  void report_commit_failure(const LmdbError& error) {
    if (!commit_report_due()) {
      ++failures_left_out_;
      return;
    }
    failure_logged_ = true;
    if (failures_left_out_ == 0) {
      kLog.error("state store commit failed, retrying at next heartbeat: {}", error);
    } else {
      kLog.error({{"left_out", failures_left_out_}},
                 "state store commit failed, retrying at next heartbeat: {} ({} more failed since the last "
                 "report)",
                 error, std::exchange(failures_left_out_, 0));
    }
  }

  // Once after every run of failures that the log told of, whatever its limit: else the last word would be
  // that commits fail. Failures that it left out wait for the next report that it admits.
  void report_commits_resumed() {
    if (!std::exchange(failure_logged_, false) && (failures_left_out_ == 0 || !commit_report_due())) return;
    if (failures_left_out_ == 0) return kLog.warn("state store commits go through again");
    kLog.warn({{"left_out", failures_left_out_}},
              "state store commits go through again; {} more failed since the last report",
              std::exchange(failures_left_out_, 0));
  }

  // Once for each commit that is held up, and again if the process that held it up ends without letting go.
  Task<> report_stall(Instant began) {
    co_await sleep_until(began + commit_patience_);
    stalled_ = true;
    ++figures_.commit_stalls;
    view_->publish_writer_figures(figures_);
    const std::string waited = rounded_seconds(to_millis(commit_patience_));
    WriterMutexLook look = co_await look_at_writer_mutex();
    if (!look.holder) {
      kLog.warn(
          "state store commit has waited {} s; no other process holds its writer mutex, so the commit "
          "itself has not returned, as on a slow or hung disk under {}",
          waited, store_->path());
      co_await never();
    }
    if (!look.freed) {
      kLog.warn(
          "state store commit has waited {} s; a process that has the store's lock file open may hold its "
          "writer mutex (fuser -v {}-lock lists them)",
          waited, store_->path());
      // One that only wrote its name in the mutex leaves it there when it ends.
      do {
        co_await sleep_for(kHolderLook);
        look = co_await look_at_writer_mutex(look);
        if (!look.holder) co_await never();
      } while (!look.freed);
    }
    report_freed_writer_mutex(began, *look.holder, *look.freed);
    co_await never();
  }

  void report_freed_writer_mutex(Instant began, pid_t holder, FreedHolder whose) const {
    const std::string waited = rounded_seconds(to_millis(monotonic_now() - began));
    if (whose == FreedHolder::Ended) {
      return kLog.warn(
          "state store commit has waited {} s for the writer mutex of its lock file {}-lock, which a process "
          "that reads the store wrote in the name of thread {}, which has ended; freed it, since only this "
          "daemon writes the store",
          waited, store_->path(), holder);
    }
    kLog.warn(
        "state store commit has waited {} s for the writer mutex of its lock file {}-lock, which a process "
        "that reads the store wrote in the name of thread {}, one of this daemon's own, none of which holds "
        "it while a commit waits; freed it, since only this daemon writes the store",
        waited, store_->path(), holder);
  }

  // Through the lock file's map and its descriptor, either of which may fault or hang, and so not on this
  // loop.
  Task<WriterMutexLook> look_at_writer_mutex(WriterMutexLook last = {}) {
    return blocking_pool().run([store = store_, last] {
      WriterMutexLook look{.holder = store->writer_mutex_holder()};
      if (!look.holder) return look;
      look.named_since = last.holder == look.holder ? last.named_since : ticks_since_boot();
      const FreedHolder whose = is_own_thread(*look.holder) ? FreedHolder::OwnThread : FreedHolder::Ended;
      if (store->free_writer_mutex(*look.holder, look.named_since)) look.freed = whose;
      return look;
    });
  }

  void watch_oldest_reader(const std::optional<StoreReader>& oldest) {
    const Instant now = monotonic_now();
    if (!oldest) return pinning_.reset();
    if (!pinning_ || pinning_->reader != *oldest) pinning_ = PinningReader{.reader = *oldest, .since = now};
    if (pinning_->reported || now - pinning_->since < kReaderPatience) return;
    pinning_->reported = true;
    kLog.warn(
        {{"pid", oldest->pid}},
        "process {} has read one commit of state store {} for {} s; until it ends, LMDB can use none of the "
        "pages that later commits freed, and the store grows towards its map size",
        oldest->pid, store_->path(), rounded_seconds(to_millis(now - pinning_->since)));
  }

  std::shared_ptr<StateStore> store_;  // Shared with a running job, which may outlive a cancelled writer.
  BlockingPool store_thread_{1};
  ServiceTable services_;
  MetaEntries meta_;
  std::shared_ptr<StateTable> view_;
  WriterChannel messages_;
  CheckLoopWatch check_loops_;
  Duration heartbeat_period_;
  std::function<uint64_t()> wall_clock_ms_;
  Duration commit_patience_;

  StoreBatch batch_;  // For the next commit, which adds the records that have changed by then.
  WriterFigures figures_;
  ClockWatch clock_watch_;
  uint32_t heartbeats_since_reader_check_ = 0;
  uint64_t folded_since_behind_ = 0;
  WaitQueue job_wanted_;
  bool commit_wanted_ = false;
  bool reader_check_wanted_ = false;
  bool started_ = false;
  bool stopping_ = false;
  bool stalled_ = false;
  std::optional<PinningReader> pinning_;
  WarningLimiter commit_failure_warning_;
  uint64_t failures_left_out_ = 0;
  bool failure_logged_ = false;  // Since commits last went through.
  uint64_t changes_stored_ = 0;  // Of `services_.changes_of_state()`, by the last commit that went through.
};

}  // namespace

Task<> writer_task(WriterSetup setup) {
  Writer writer(std::move(setup));
  co_await writer.run();
}

}  // namespace glanth
