/*
 * Reads a state store from outside the daemon and turns it into one StoreStatus. Opening checks
 * that the file exists, can be opened and is as long as LMDB records, and remembers the file's
 * identity. A read then takes a single transaction through the format check, the single-valued
 * keys, the services and last the histories, which are matched against the services already
 * collected. Failures come back as text for a person.
 */
#include "daemon/store/store_status.h"

#include <algorithm>
#include <cerrno>

#include "base/json_fields.h"
#include "base/json_parser.h"
#include "base/utf8.h"
#include "format/keys.h"
#include "format/store_access.h"

namespace glanth {
namespace {

std::unexpected<std::string> cannot_read(const auto& reason) {
  return fail("cannot read store: {}", reason);
}

// The message gives the key through utf8_lossy, because the key itself may be what is not UTF-8.
Result<> require_utf8(std::string_view key, std::string_view value) {
  if (is_valid_utf8(key) && is_valid_utf8(value)) return {};
  return cannot_read(fmt::format("entry {} is not UTF-8", utf8_lossy(key)));
}

// A missing key is an empty optional, not an error. The view points into LMDB's map, so it must
// not be used after the transaction ends.
Result<std::optional<std::string_view>> read_text(const LmdbTransaction& transaction, std::string_view key) {
  const auto value = transaction.find(key);
  if (!value) return cannot_read(value.error());
  if (*value) TRY(require_utf8(key, **value));
  return *value;
}

// Ends at the first entry that is not text or that `visit` fails for.
Result<> for_each_text(const LmdbTransaction& transaction, std::string_view prefix, const auto& visit) {
  auto cursor = transaction.scan(prefix);
  if (!cursor) return cannot_read(cursor.error());
  while (true) {
    const auto entry = cursor->next();
    if (!entry) return cannot_read(entry.error());
    if (!*entry) return {};
    TRY(require_utf8((*entry)->key, (*entry)->value));
    TRY(visit(**entry));
  }
}

// A missing key and a text that does not parse as a time both give nothing; only a failed read or
// text that is not UTF-8 is an error.
Result<std::optional<uint64_t>> read_time(const LmdbTransaction& transaction, std::string_view key) {
  TRY_ASSIGN(const auto text, read_text(transaction, key));
  return text ? parse_stored_time(*text) : std::nullopt;
}

// Malformed JSON, or JSON that does not decode as T, gives nothing, just as a missing key does, so
// one bad value does not keep the rest of the status from being shown.
template <typename T>
Result<std::optional<T>> read_json(const LmdbTransaction& transaction, std::string_view key) {
  TRY_ASSIGN(const auto text, read_text(transaction, key));
  if (!text) return std::nullopt;
  const Result<Value> value = parse_json(*text);
  if (!value) return std::nullopt;
  return decode_json<std::optional<T>>(*value).value_or(std::nullopt);
}

Result<bool> is_empty(const LmdbTransaction& transaction) {
  TRY_ASSIGN(const auto heartbeat, read_text(transaction, kHeartbeatKey));
  if (heartbeat) return false;
  auto services = transaction.scan(kServicePrefix);
  if (!services) return cannot_read(services.error());
  const auto first = services->next();
  return first && !*first;
}

// Without a version, a store that has neither a heartbeat nor a service is reported as empty; one
// that has either is reported as version "(missing)".
Result<> check_format(const LmdbTransaction& transaction) {
  TRY_ASSIGN(const auto version, read_text(transaction, kSchemaVersionKey));
  if (version && is_readable_schema(*version)) return {};
  if (!version) {
    TRY_ASSIGN(const bool empty, is_empty(transaction));
    if (empty) {
      return fail(
          "store is empty: the daemon has not written to it yet; if it should be running, check its log");
    }
  }
  return fail("store format version {}; this glanth reads versions {}", version.value_or("(missing)"),
              kReadableSchemas);
}

Result<> read_meta(const LmdbTransaction& transaction, StoreStatus& status) {
  TRY_ASSIGN(const auto heartbeat, read_time(transaction, kHeartbeatKey));
  // Unlike the start time, the heartbeat is always set: one that is missing or does not parse
  // becomes kStoppedHeartbeat.
  status.heartbeat = heartbeat.value_or(kStoppedHeartbeat);
  TRY_ASSIGN(status.started_at, read_time(transaction, kStartedAtKey));
  TRY_ASSIGN(status.site, read_text(transaction, kSiteKey));
  TRY_ASSIGN(status.dns_listen, read_json<std::vector<std::string>>(transaction, kDnsListenKey));
  TRY_ASSIGN(status.metrics_listen, read_json<std::vector<std::string>>(transaction, kMetricsListenKey));
  TRY_ASSIGN(status.peers, read_json<Table>(transaction, kPeersKey));
  return {};
}

// Unlike a history, a service record that does not decode fails the whole read. The map sorts by
// the name inside the record, not by key, and keeps records that share a name; read_histories
// needs that order for its binary search.
Result<> read_services(const LmdbTransaction& transaction, StoreStatus& status) {
  std::multimap<std::string, ServiceRecord> by_name;
  const auto add = [&](const LmdbEntry& entry) -> Result<> {
    Result<ServiceRecord> service = decode_service_record(entry.value);
    if (!service) return fail("cannot read {}: {}", entry.key, service.error());
    std::string name = service->name;
    by_name.emplace(std::move(name), *std::move(service));
    return {};
  };
  TRY(for_each_text(transaction, kServicePrefix, add));
  for (auto& [name, service] : by_name) status.services.push_back(std::move(service));
  return {};
}

// Must run after read_services. A history whose service is not listed is skipped, and one that
// does not decode is left out while its service stays. The name is the key without its prefix, so
// kHistoryPrefix followed by "web" belongs to service "web".
Result<> read_histories(const LmdbTransaction& transaction, StoreStatus& status) {
  return for_each_text(transaction, kHistoryPrefix, [&](const LmdbEntry& entry) -> Result<> {
    const std::string name(entry.key.substr(kHistoryPrefix.size()));
    if (!std::ranges::binary_search(status.services, name, {}, &ServiceRecord::name)) return {};
    if (auto history = decode_service_history(entry.value)) {
      status.histories.emplace(name, *std::move(history));
    }
    return {};
  });
}

}  // namespace

Result<ReadOnlyStore> ReadOnlyStore::open(const StoreConfig& config) {
  const auto cannot_open = [&](const auto& reason) {
    return fail("cannot open store {}: {}", config.path, reason);
  };
  const auto refused = [&](const auto& reason) {
    return fail("cannot open store {}: {}{}", config.path, reason, store_group_hint(config.path));
  };
  // Taken before LMDB opens the path: if the file is replaced in between, is_current finds a
  // different identity and returns false.
  const IoResult<FileIdentity> file = file_identity(config.path);
  if (!file && file.error().is(ENOENT)) return cannot_open("no such file");
  if (!file) return file.error().is(EACCES) ? refused(file.error()) : cannot_open(file.error());

  auto environment = LmdbEnvironment::open(
      config.path, {.flags = MDB_RDONLY, .map_size = config.map_size, .reader_slots = kReaderSlots});
  if (!environment) {
    return environment.error().code == EACCES ? refused(environment.error())
                                              : cannot_open(environment.error());
  }
  // Touching a mapped page past the end of the file raises SIGBUS, so the length is checked before
  // the database is opened. The outer result is a failed check, the inner one a file found too
  // short.
  const auto finding = check_store_length(*environment);
  if (!finding) return cannot_open(finding.error());
  if (*finding) return cannot_open(**finding);
  if (const auto opened = environment->open_database(); !opened) return cannot_open(opened.error());
  return ReadOnlyStore(config.path, *file, *std::move(environment));
}

// One transaction is one snapshot, so the heartbeat, services and histories all come from the same
// commit.
Result<StoreStatus> ReadOnlyStore::read_status() const {
  const auto transaction = environment_.begin_read();
  if (!transaction) return cannot_read(transaction.error());
  TRY(check_format(*transaction));
  StoreStatus status;
  TRY(read_meta(*transaction, status));
  TRY(read_services(*transaction, status));
  TRY(read_histories(*transaction, status));
  // The writer may not have seen the read, and used its pages again.
  if (const auto shared = environment_.check_lock_file_shared(); !shared) return cannot_read(shared.error());
  return status;
}

// False also when the path can no longer be examined. After the daemon moves a damaged store
// aside, this environment still maps the old file, while the path names the new one.
bool ReadOnlyStore::is_current() const {
  return file_identity(path_) == file_ && !environment_.is_cut_short();
}

Result<StoreStatus> read_store_status(const StoreConfig& config) {
  TRY_ASSIGN(const ReadOnlyStore store, ReadOnlyStore::open(config));
  return store.read_status();
}

}  // namespace glanth
