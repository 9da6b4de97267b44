#include "clients/select/client_store.h"

#include <unistd.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/clock.h"
#include "base/utf8.h"
#include "format/keys.h"

namespace glanth {
namespace {

constexpr Duration kLengthRetryPause = 20ms;
constexpr mdb_mode_t kLockFileMode = 0644;

// Opening and closing both happen under its lock, so that neither overtakes the other.
struct OpenStores {
  std::mutex mutex;
  std::list<ClientStore> list;
};

// Never destroyed, because an application's handle may be a static object too.
OpenStores& open_stores() {
  static auto* const stores = new OpenStores;
  return *stores;
}

std::optional<FileIdentity> lock_identity(const std::string& store_path) {
  const IoResult<FileIdentity> identity = file_identity(store_path + "-lock");
  return identity ? std::optional(*identity) : std::nullopt;
}

std::unexpected<LookupError> does_not_exist(const std::string& path) {
  return unavailable("store {} does not exist; is the glanth daemon running?", path);
}

std::unexpected<LookupError> cannot_open(const std::string& path, const auto& reason) {
  return unavailable("cannot open store {}: {}", path, reason);
}

std::unexpected<LookupError> open_error(const std::string& path, LmdbError error) {
  if (error.code == MDB_VERSION_MISMATCH || error.code == MDB_INVALID) {
    return unavailable(
        "LMDB format of {} differs from this glanth client ({}); install libglanth from the same glanth "
        "release as the daemon",
        path, error);
  }
  return error.code == ENOENT ? does_not_exist(path) : cannot_open(path, error);
}

ReadResult<> await_full_length(const LmdbEnvironment& environment, const std::string& path,
                               unsigned retries) {
  while (true) {
    const auto finding = check_store_length(environment);
    if (!finding) return cannot_open(path, finding.error());
    if (!*finding) return {};
    if (retries-- == 0) return cannot_open(path, **finding);
    std::this_thread::sleep_for(kLengthRetryPause);
  }
}

ReadResult<LmdbEnvironment> open_environment(const std::string& path, unsigned length_retries) {
  auto environment = LmdbEnvironment::open(
      path, {.flags = MDB_RDONLY, .reader_slots = kReaderSlots, .creation_mode = kLockFileMode});
  if (!environment) return open_error(path, environment.error());
  TRY(await_full_length(*environment, path, length_retries));
  if (const auto opened = environment->open_database(); !opened) return open_error(path, opened.error());
  return *std::move(environment);
}

ReadResult<std::optional<std::string>> read_text_key(const LmdbTransaction& transaction,
                                                     const std::string& path, std::string_view key) {
  const auto value = transaction.find(key);
  if (!value) return unavailable("cannot read {} from {}: {}", key, path, value.error());
  if (*value && !is_valid_utf8(**value)) return incompatible("value of {} is not UTF-8", key);
  return std::optional<std::string>(*value);
}

ReadResult<ServiceKeys> read_keys(const LmdbResult<LmdbTransaction>& transaction, const std::string& path,
                                  std::string_view service) {
  if (!transaction) return unavailable("cannot read store {}: {}", path, transaction.error());
  ServiceKeys keys{.commit = mdb_txn_id(transaction->get())};
  TRY_ASSIGN(keys.schema_version, read_text_key(*transaction, path, kSchemaVersionKey));
  TRY_ASSIGN(keys.heartbeat, read_text_key(*transaction, path, kHeartbeatKey));
  TRY_ASSIGN(keys.record, read_text_key(*transaction, path, service_key(service)));
  keys.site = read_text_key(*transaction, path, kSiteKey).value_or(std::nullopt);
  return keys;
}

}  // namespace

ReadResult<std::shared_ptr<ClientStore>> ClientStore::open(const std::string& path, unsigned length_retries) {
  OpenStores& stores = open_stores();
  std::unique_lock lock(stores.mutex);
  const IoResult<FileIdentity> file = file_identity(path);
  if (!file) return file.error().is(ENOENT) ? does_not_exist(path) : cannot_open(path, file.error());
  const std::optional<FileIdentity> lock_file = lock_identity(path);

  ClientStore* store = nullptr;
  for (ClientStore& other : stores.list) {
    if (other.lock_file_ != lock_file || !other.is_usable()) continue;
    if (other.file_ == *file) {
      store = &other;
    } else if (lock_file) {
      other.close();
    }
  }
  if (!store) {
    TRY_ASSIGN(LmdbEnvironment environment, open_environment(path, length_retries));
    store = &stores.list.emplace_back(std::move(environment), *file, lock_identity(path));
  }
  ++store->holders_;
  lock.unlock();
  return std::shared_ptr<ClientStore>(store, release);
}

// An inherited environment stays open for good: closing it would drop the locks of the child's own.
void ClientStore::release(ClientStore* store) {
  OpenStores& stores = open_stores();
  const std::scoped_lock lock(stores.mutex);
  if (--store->holders_ > 0 || store->is_inherited()) return;
  stores.list.remove_if([store](const ClientStore& other) { return &other == store; });
}

ClientStore::ClientStore(LmdbEnvironment environment, FileIdentity file,
                         std::optional<FileIdentity> lock_file)
    : file_(file), lock_file_(lock_file), opener_(::getpid()), environment_(std::move(environment)) {}

bool ClientStore::is_inherited() const {
  return ::getpid() != opener_;
}

bool ClientStore::is_usable() const {
  const std::shared_lock lock(mutex_);
  return environment_ && !is_inherited();
}

bool ClientStore::is_at(uint64_t commit) const {
  const std::shared_lock lock(mutex_);
  return environment_ && environment_->last_commit() == commit;
}

ReadResult<std::optional<ServiceKeys>> ClientStore::read_service_keys(const std::string& path,
                                                                      std::string_view service) {
  if (is_inherited()) return std::nullopt;
  {
    const std::shared_lock lock(mutex_);
    if (environment_ && !environment_->is_cut_short()) {
      const LmdbResult<LmdbTransaction> transaction = environment_->begin_read();
      const bool outgrown = !transaction && transaction.error().code == MDB_MAP_RESIZED;
      if (!outgrown) return read_keys(transaction, path, service);
    }
  }
  const std::scoped_lock lock(mutex_);
  if (environment_ && environment_->is_cut_short()) environment_.reset();
  if (!environment_) return std::nullopt;
  TRY(adopt_map_size(path));
  return read_keys(environment_->begin_read(), path, service);
}

void ClientStore::close() {
  const std::scoped_lock lock(mutex_);
  environment_.reset();
}

ReadResult<> ClientStore::adopt_map_size(const std::string& path) {
  constexpr size_t kSizeInFile = 0;
  const LmdbResult<> remapped = lmdb_status(mdb_env_set_mapsize(environment_->get(), kSizeInFile));
  if (remapped) return {};
  environment_.reset();  // LMDB has given up the old map already.
  return unavailable("cannot map store {} with its new size: {}", path, remapped.error());
}

}  // namespace glanth
