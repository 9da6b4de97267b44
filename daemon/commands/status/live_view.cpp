/*
 * Runs the live view as several tasks that race each other: a periodic refresh, redrawing after a
 * resize, key handling and a wait for each ending signal. The first three share one LiveView,
 * whose Screen holds the lines and the scroll position. A refresh reads the store, renders it and
 * hands the lines to the screen; nothing appears until a frame is drawn. The race ends when the
 * user quits or a signal comes, since the refresh and resize loops have no end.
 */
#include "daemon/commands/status/live_view.h"

#include <csignal>

#include "base/clock.h"
#include "daemon/commands/status/change_tracker.h"
#include "daemon/commands/status/header.h"
#include "daemon/commands/status/key_decoder.h"
#include "daemon/commands/status/screen.h"
#include "daemon/commands/status/service_filter.h"
#include "daemon/commands/status/terminal.h"
#include "runtime/deadline.h"
#include "runtime/signals.h"

namespace glanth {
namespace {

constexpr Duration kRefreshPeriod = 1s;
constexpr size_t kAssumedHeight = 24;

class LiveView {
 public:
  LiveView(StoreConfig config, std::optional<std::string> service, ColourMode colour)
      : config_(std::move(config)), service_(std::move(service)), colour_(colour), screen_(colour) {}

  Task<> keep_refreshing() {
    // The due time moves on by the fixed period and not from the current time, so the time spent
    // on reading and drawing does not add up to a drift.
    for (Instant due = monotonic_now() + kRefreshPeriod;; due += kRefreshPeriod) {
      refresh();
      draw(Terminal::rows().value_or(kAssumedHeight));
      co_await sleep_until(due);
    }
  }

  Task<> follow_resizes(SignalStream& resized) {
    while (true) {
      co_await resized.next();
      draw(Terminal::rows().value_or(1));
    }
  }

  Task<> follow_keys_until_quit(Terminal& terminal) {
    KeyDecoder keys;
    while (true) {
      const std::string input = co_await terminal.read_input();
      for (const char byte : input) {
        const std::optional<KeyAction> action = keys.feed(byte);
        if (!action) continue;
        // Returning ends the race, and with it the whole view. Input after the quitting key is
        // ignored.
        if (std::holds_alternative<Quit>(*action)) co_return;
        screen_.scroll(std::get<Scroll>(*action));
        Terminal::draw(screen_.frame());
      }
    }
  }

 private:
  // Keeps the store open from one refresh to the next, and opens it again when it is no longer
  // current or the last read failed. If opening fails, store_ stays empty and the next refresh
  // tries again.
  Result<StoreStatus> read_store() {
    if (store_ && !store_->is_current()) store_.reset();
    if (!store_) {
      TRY_ASSIGN(store_, ReadOnlyStore::open(config_));
    }
    Result<StoreStatus> status = store_->read_status();
    // A missing service is an error to show, but the read itself went well, so the store stays
    // open.
    if (status) return find_status_service(*std::move(status), service_);
    // Dropped so that the next refresh starts from a new opening.
    store_.reset();
    return status;
  }

  void refresh() {
    const Result<StoreStatus> status = read_store();
    const uint64_t now_ms = unix_millis_now();
    Lines top;
    Lines body;
    if (status) {
      top = status_header(*status, config_.path, now_ms, colour_);
      // observe() replaces the remembered reading, so it must run exactly once for each successful
      // read; a second call would find no differences.
      body = render_service_status(*status, now_ms, colour_, changes_.observe(*status, now_ms));
    } else {
      top = {store_line(config_.path)};
      body = {paint("error: " + status.error(), Colour::Red, colour_)};
    }
    // After a failed read this still lists the changes known from the last good one, below the
    // error.
    for (std::string& line : changes_.render_recent_changes(now_ms)) body.push_back(std::move(line));
    screen_.show(std::move(top), std::move(body));
  }

  void draw(size_t height) {
    // The frame is cut to the screen's height, so the height has to be set first.
    screen_.resize(height);
    Terminal::draw(screen_.frame());
  }

  const StoreConfig config_;
  const std::optional<std::string> service_;
  const ColourMode colour_;
  std::optional<ReadOnlyStore> store_;
  ChangeTracker changes_;
  Screen screen_;
};

}  // namespace

Task<Result<>> run_live_view(StoreConfig store, std::optional<std::string> service, ColourMode colour) {
  // The handlers are in place before the terminal is taken over, so none of these signals can end
  // the process by its default action while the terminal is changed.
  auto interrupt = SignalStream::install(SIGINT);
  auto terminate = SignalStream::install(SIGTERM);
  auto hang_up = SignalStream::install(SIGHUP);
  auto resized = SignalStream::install(SIGWINCH);
  if (!interrupt || !terminate || !hang_up || !resized) co_return fail("cannot install signal handlers");

  const auto terminal = Terminal::take_over();
  if (!terminal) co_return fail("cannot use the terminal: {}", terminal.error());

  LiveView view(std::move(store), std::move(service), colour);
  // The tasks refer to `view`, `terminal` and the streams, which live in this coroutine's frame
  // until the race is over.
  co_await race(view.keep_refreshing(), view.follow_resizes(*resized),
                view.follow_keys_until_quit(**terminal), interrupt->next(), terminate->next(),
                hang_up->next());
  co_return {};
}

}  // namespace glanth
