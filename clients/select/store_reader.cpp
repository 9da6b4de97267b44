#include "clients/select/store_reader.h"

#include <mutex>
#include <shared_mutex>

namespace glanth {
namespace {

constexpr unsigned kLengthRetries = 5;
constexpr Duration kFailureHold = 1s;
constexpr uint64_t kReopenCheckIntervalMs = 100;

// A commit's id tells nothing of a file that was written over, and cannot even be read from one that was
// emptied. So it is trusted only this long after a full read, which looks at the file's length first.
constexpr uint64_t kReuseMs = 10;

// A clock that has gone back ends the span.
bool is_within(uint64_t span_ms, uint64_t start_ms, uint64_t now_ms) {
  return now_ms >= start_ms && now_ms - start_ms < span_ms;
}

}  // namespace

ReadResult<ServiceReading> StoreReader::read(const std::string& name, uint64_t now_ms) {
  while (true) {
    TRY_ASSIGN(std::optional<ServiceReading> reading, read_if_open(name, now_ms));
    if (reading) return *std::move(reading);
    TRY(open_if_closed());
  }
}

ReadResult<std::optional<ServiceReading>> StoreReader::read_if_open(const std::string& name,
                                                                    uint64_t now_ms) {
  const std::shared_lock lock(mutex_);
  if (!store_) return std::nullopt;

  auto& readings = caches_[ShardedMutex::own_shard()].readings;
  const auto cached = readings.find(name);
  const ServiceReading* previous = cached != readings.end() ? &cached->second : nullptr;
  if (previous && is_within(kReuseMs, previous->read_at_ms, now_ms) && store_->is_at(previous->commit)) {
    return *previous;
  }

  TRY_ASSIGN(std::optional<ServiceKeys> keys, store_->read_service_keys(path_, name));
  if (!keys) return std::nullopt;
  ReadResult<ServiceReading> reading = interpret_keys(*std::move(keys), path_, name, previous, counters_);
  if (reading) {
    readings.insert_or_assign(name, *reading);
  } else {
    readings.erase(name);
  }
  return reading;
}

// The file is opened without the handle's lock, so that its other threads go on reading meanwhile.
ReadResult<> StoreReader::open_if_closed() {
  {
    const std::shared_lock lock(mutex_);
    if (store_ && store_->is_usable()) return {};
    const bool held = failure_memo_ && monotonic_now() < failure_memo_->expires;
    if (held) return std::unexpected(failure_memo_->error);
  }

  auto opened = ClientStore::open(path_, kLengthRetries);
  // A missing file is cheap to look for, and must be seen as soon as the daemon has made it.
  const bool file_exists = !opened && file_status(path_).has_value();

  const std::scoped_lock lock(mutex_);
  if (store_ && store_->is_usable()) return {};
  hold(opened ? *std::move(opened) : nullptr);
  failure_memo_.reset();
  if (opened) return {};
  if (file_exists) failure_memo_ = {.expires = from_now(kFailureHold), .error = opened.error()};
  return std::unexpected(opened.error());
}

// While one thread opens the new file, the others go on with the old one.
bool StoreReader::reopen_if_replaced(uint64_t now_ms) {
  if (!claim_reopen_check(now_ms) || reopening_.exchange(true)) return false;
  const bool reopened = reopen();
  reopening_ = false;
  return reopened;
}

bool StoreReader::reopen() {
  std::shared_ptr<ClientStore> replaced;
  if (const std::shared_lock lock(mutex_); store_) replaced = store_;
  if (!replaced || !is_replaced(*replaced)) return false;

  auto opened = ClientStore::open(path_, /*length_retries=*/0);
  const std::scoped_lock lock(mutex_);
  if (store_ != replaced) return store_ != nullptr;  // Another thread has moved on already.
  if (!opened) return false;
  hold(*std::move(opened));
  return true;
}

bool StoreReader::claim_reopen_check(uint64_t now_ms) {
  uint64_t last_ms = last_reopen_check_ms_.load();
  if (is_within(kReopenCheckIntervalMs, last_ms, now_ms)) return false;
  return last_reopen_check_ms_.compare_exchange_strong(last_ms, now_ms);
}

bool StoreReader::is_replaced(const ClientStore& store) const {
  const IoResult<FileIdentity> at_path = file_identity(path_);
  return at_path && *at_path != store.file();
}

// Another file numbers its commits anew.
void StoreReader::hold(std::shared_ptr<ClientStore> store) {
  store_ = std::move(store);
  for (Cache& cache : caches_) cache.readings.clear();
}

}  // namespace glanth
