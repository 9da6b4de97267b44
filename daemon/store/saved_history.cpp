#include "daemon/store/saved_history.h"

#include <vector>

#include "base/decimal.h"
#include "base/display.h"
#include "base/utf8.h"
#include "daemon/store/log.h"
#include "format/keys.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::cli");

// Any process that reads the store can hold its readers' mutex or fill its reader table, each of which fails
// a read for as long as it lasts, and each attempt waits a second for the mutex.
constexpr Duration kReadPatience = 60s;
constexpr Duration kPauseBetweenReads = 100ms;

void drop_unrecognized_states(ServiceHistory& history) {
  for (auto& [id, entries] : history.backends) {
    std::erase_if(entries, [](const HistoryEntry& entry) {
      return entry.from == HealthState::Unrecognized || entry.to == HealthState::Unrecognized;
    });
  }
  std::erase_if(history.backends, [](const auto& backend) { return backend.second.empty(); });
}

ServiceHistory restore(const LmdbEntry& entry) {
  if (!is_valid_utf8(entry.key)) return {};
  auto history = is_valid_utf8(entry.value) ? decode_service_history(entry.value) : fail("not UTF-8");
  if (!history) {
    kLog.warn("discarding {}: {}", display_safe(entry.key), history.error());
    return {};
  }
  drop_unrecognized_states(*history);
  return *std::move(history);
}

LmdbResult<std::vector<LmdbEntry>> read_prefix(const LmdbTransaction& transaction, std::string_view prefix) {
  TRY_ASSIGN(LmdbCursor cursor, transaction.scan(prefix));
  std::vector<LmdbEntry> entries;
  while (true) {
    TRY_ASSIGN(const auto entry, cursor.next());
    if (!entry) return entries;
    if (!is_valid_utf8(entry->key)) {
      kStoreLog.warn("ignoring store key {} that is not UTF-8", escape_bytes(entry->key));
    }
    entries.push_back(*entry);
  }
}

LmdbResult<Histories> read_histories(const StateStore& store) {
  TRY_ASSIGN(const LmdbTransaction transaction, store.begin_read());
  TRY_ASSIGN(const auto entries, read_prefix(transaction, kHistoryPrefix));
  Histories histories;
  for (const LmdbEntry& entry : entries) {
    histories.emplace(entry.key.substr(kHistoryPrefix.size()), restore(entry));
  }
  return histories;
}

// One read transaction, whose wait for the readers' mutex alone may take a second.
Task<LmdbResult<Histories>> read_on_pool(std::shared_ptr<const StateStore> store) {
  return run_blocking([store = std::move(store)] { return read_histories(*store); });
}

// Ends only when a read goes through; `last_failure` is the failure of the read before.
Task<Histories> read_until_through(std::shared_ptr<const StateStore> store, LmdbError& last_failure) {
  while (true) {
    co_await sleep_for(kPauseBetweenReads);
    auto histories = co_await read_on_pool(store);
    if (histories) co_return *std::move(histories);
    last_failure = histories.error();
  }
}

}  // namespace

// The first read is awaited whatever comes, as a signal during the rest of the start-up is: only a wait for a
// history that cannot be read yet gives way to a stop.
Task<std::optional<Result<Histories>>> read_saved_history(std::shared_ptr<const StateStore> store,
                                                          StopRequest stop_request) {
  const Instant deadline = from_now(kReadPatience);
  auto histories = co_await read_on_pool(store);
  if (histories) co_return *std::move(histories);
  LmdbError last_failure = histories.error();
  kLog.warn("cannot read state history yet, trying again for up to {} s: {}",
            rounded_seconds(to_millis(kReadPatience)), last_failure);
  auto first =
      co_await race(stop_request(), with_deadline(deadline, read_until_through(store, last_failure)));
  if (first.index() == 0) co_return std::nullopt;
  if (auto& read = std::get<1>(first)) {
    kLog.info("read state history after all");
    co_return *std::move(read);
  }
  co_return fail("cannot read state history after {} s, and starting without it would write over it: {}",
                 rounded_seconds(to_millis(kReadPatience)), last_failure);
}

}  // namespace glanth
