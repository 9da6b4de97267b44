#include "daemon/store/saved_history.h"

#include <thread>
#include <vector>

#include "base/decimal.h"
#include "base/display.h"
#include "base/utf8.h"
#include "daemon/store/log.h"
#include "format/keys.h"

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

}  // namespace

Result<Histories> read_saved_history(const StateStore& store) {
  const Instant deadline = monotonic_now() + kReadPatience;
  auto histories = read_histories(store);
  if (histories) return *std::move(histories);
  kLog.warn("cannot read state history yet, trying again for up to {} s: {}",
            rounded_seconds(to_millis(kReadPatience)), histories.error());
  while (!histories && monotonic_now() < deadline) {
    std::this_thread::sleep_for(kPauseBetweenReads);
    histories = read_histories(store);
  }
  if (histories) {
    kLog.info("read state history after all");
    return *std::move(histories);
  }
  return fail("cannot read state history after {} s, and starting without it would write over it: {}",
              rounded_seconds(to_millis(kReadPatience)), histories.error());
}

}  // namespace glanth
