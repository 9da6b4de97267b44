#include "clients/select/client_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "format/keys.h"
#include "format/store_access.h"

namespace glanth {
namespace {

constexpr Duration kLengthRetryPause = 20ms;
constexpr mdb_mode_t kLockFileMode = 0644;

// An environment that is being opened or closed, which happens outside the lock of the list. Meanwhile no
// other of that file or lock file is opened, since LMDB's locks on a file belong to the process: closing
// one environment would take the other's readers off the table.
struct Pending {
  FileIdentity file;
  std::optional<FileIdentity> lock_file;
  bool ended = false;
  std::optional<LookupError> failure;  // Of an opening, which is also the answer to those who waited.

  bool is_in_the_way_of(const FileIdentity& other_file, const std::optional<FileIdentity>& other_lock) const {
    return file == other_file || (lock_file && lock_file == other_lock);
  }
};

// The lock is held only to look at the lists and change them.
struct OpenStores {
  std::mutex mutex;
  std::condition_variable ended;  // Something pending has.
  std::list<ClientStore> list;
  std::list<std::shared_ptr<Pending>> pending;

  std::shared_ptr<Pending> begin(const FileIdentity& file, const std::optional<FileIdentity>& lock_file) {
    return pending.emplace_back(std::make_shared<Pending>(Pending{.file = file, .lock_file = lock_file}));
  }

  void end(const std::shared_ptr<Pending>& change) {
    change->ended = true;
    pending.remove(change);
    ended.notify_all();
  }

  std::shared_ptr<Pending> in_the_way(const FileIdentity& file,
                                      const std::optional<FileIdentity>& lock_file) {
    for (const std::shared_ptr<Pending>& change : pending) {
      if (change->is_in_the_way_of(file, lock_file)) return change;
    }
    return nullptr;
  }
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

std::unexpected<LookupError> cannot_read(const std::string& path, const LmdbError& error) {
  return unavailable("cannot read store {}: {}", path, error);
}

std::unexpected<LookupError> refused(const std::string& path, const auto& reason) {
  return unavailable("cannot open store {}: {}{}", path, reason, store_group_hint(path));
}

// LMDB gives the same codes for a lock file and a data file that it refuses. Only the data file is read
// without the lock file, which LMDB reads first.
std::unexpected<LookupError> refused_by_lmdb(const std::string& path, LmdbError error) {
  const auto data_file = LmdbEnvironment::open(path, {.flags = MDB_RDONLY | MDB_NOLOCK});
  const LmdbError refusal = data_file ? error : data_file.error();
  if (data_file || (refusal.code != MDB_INVALID && refusal.code != MDB_VERSION_MISMATCH)) {
    return unavailable(
        "lock file {0}-lock of store {0} is damaged ({1}); any process that reads the store can write its "
        "header, which the daemon puts back within a second",
        path, error);
  }
  if (refusal.code == MDB_VERSION_MISMATCH) {
    return unavailable(
        "LMDB format of {} differs from this glanth client ({}); install libglanth from the same glanth "
        "release as the daemon",
        path, refusal);
  }
  return unavailable(
      "store {0} is not an LMDB file ({1}); the glanth daemon moves it aside to {0}.corrupt, and begins "
      "an empty store, when it starts",
      path, refusal);
}

std::unexpected<LookupError> open_error(const std::string& path, LmdbError error) {
  if (error.code == MDB_VERSION_MISMATCH || error.code == MDB_INVALID) return refused_by_lmdb(path, error);
  if (error.code == EACCES) return refused(path, error);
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
  if (!transaction) return cannot_read(path, transaction.error());
  ServiceKeys keys{.commit = mdb_txn_id(transaction->get())};
  TRY_ASSIGN(keys.schema_version, read_text_key(*transaction, path, kSchemaVersionKey));
  TRY_ASSIGN(keys.heartbeat, read_text_key(*transaction, path, kHeartbeatKey));
  TRY_ASSIGN(keys.record, read_text_key(*transaction, path, service_key(service)));
  keys.site = read_text_key(*transaction, path, kSiteKey).value_or(std::nullopt);
  return keys;
}

}  // namespace

ReadResult<std::shared_ptr<ClientStore>> ClientStore::open(const std::string& path, unsigned length_retries) {
  const IoResult<FileIdentity> file = file_identity(path);
  if (!file && file.error().is(ENOENT)) return does_not_exist(path);
  if (!file) return file.error().is(EACCES) ? refused(path, file.error()) : cannot_open(path, file.error());
  std::optional<FileIdentity> lock_file = lock_identity(path);

  OpenStores& stores = open_stores();
  std::unique_lock lock(stores.mutex);
  while (const std::shared_ptr<Pending> earlier = stores.in_the_way(*file, lock_file)) {
    stores.ended.wait(lock, [&earlier] { return earlier->ended; });
    if (earlier->file != *file) continue;
    if (earlier->failure) return std::unexpected(*earlier->failure);
    if (!lock_file) {  // The opening may have made it, and then it is that environment's.
      lock.unlock();
      lock_file = lock_identity(path);
      lock.lock();
    }
  }
  for (ClientStore& other : stores.list) {
    if (other.lock_file_ == lock_file && other.file_ == *file && other.is_usable()) return other.hold();
  }

  // A replaced file is closed for all who hold it, if the two have the same lock file.
  std::vector<std::shared_ptr<ClientStore>> replaced;
  for (ClientStore& other : stores.list) {
    if (lock_file && other.lock_file_ == lock_file && other.is_usable()) replaced.push_back(other.hold());
  }
  const std::shared_ptr<Pending> opening = stores.begin(*file, lock_file);
  lock.unlock();

  for (const std::shared_ptr<ClientStore>& other : replaced) other->close();
  replaced.clear();  // Which takes the list's lock.
  ReadResult<LmdbEnvironment> environment = open_environment(path, length_retries);
  const std::optional<FileIdentity> opened_lock_file = lock_identity(path);

  lock.lock();
  if (!environment) opening->failure = environment.error();
  stores.end(opening);
  if (!environment) return std::unexpected(environment.error());
  return stores.list.emplace_back(*std::move(environment), *file, opened_lock_file).hold();
}

// Under the lock of the list.
std::shared_ptr<ClientStore> ClientStore::hold() {
  ++holders_;
  return {this, release};
}

// An inherited environment stays open for good: closing it would drop the locks of the child's own.
void ClientStore::release(ClientStore* store) {
  OpenStores& stores = open_stores();
  std::unique_lock lock(stores.mutex);
  if (--store->holders_ > 0 || store->is_inherited()) return;

  std::list<ClientStore> released;
  released.splice(
      released.end(), stores.list,
      std::ranges::find_if(stores.list, [store](const ClientStore& other) { return &other == store; }));
  const std::shared_ptr<Pending> closing = stores.begin(store->file_, store->lock_file_);
  lock.unlock();
  released.clear();
  lock.lock();
  stores.end(closing);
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
      auto keys = read_keys_shared(path, service);
      if (keys) return *std::move(keys);
    }
  }
  const std::scoped_lock lock(mutex_);
  if (environment_ && environment_->is_cut_short()) environment_.reset();
  if (!environment_) return std::nullopt;
  if (const auto mended = environment_->mend_lock_file(); !mended) return cannot_read(path, mended.error());
  TRY(adopt_map_size(path));
  auto keys = read_keys(environment_->begin_read(), path, service);
  if (const auto shared = environment_->check_lock_file_shared(); !shared)
    return cannot_read(path, shared.error());
  return keys;
}

// Nothing where the map has moved, or where the lock file's map has not been shared all along: the read may
// have gone unseen by the writer, which can then have used its pages again.
std::optional<ReadResult<ServiceKeys>> ClientStore::read_keys_shared(const std::string& path,
                                                                     std::string_view service) const {
  const LmdbResult<LmdbTransaction> transaction = environment_->begin_read();
  if (!transaction && transaction.error().code == MDB_MAP_RESIZED) return std::nullopt;
  ReadResult<ServiceKeys> keys = read_keys(transaction, path, service);
  if (!environment_->check_lock_file_shared()) return std::nullopt;
  return keys;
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
