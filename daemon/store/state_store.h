// The state store, open for writing. Every operation blocks, and one thread at a time may use it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/fd.h"
#include "daemon/config/config.h"
#include "daemon/log/warning_limiter.h"
#include "daemon/store/mapped_pages.h"
#include "daemon/store/store_batch.h"
#include "format/lmdb.h"

namespace glanth {

// A read transaction of another process, as the lock file lists it.
struct StoreReader {
  pid_t pid;
  uint64_t commit;  // The id of the commit that it reads.

  bool operator==(const StoreReader&) const = default;
};

class StateStore {
 public:
  StateStore(std::string path, Fd writer_lock, LmdbEnvironment environment);

  const std::string& path() const { return path_; }

  LmdbResult<LmdbTransaction> begin_read() const { return environment_.begin_read(); }

  // Stores all of the batch or nothing.
  LmdbResult<StoreSizes> commit(const StoreBatch& batch);

  // Frees the slots of readers that died, each of which keeps old pages from being used again.
  LmdbResult<> check_reader_slots();

  // The thread that the lock file names as the holder of its writer mutex, unless it is the thread that
  // commits, which holds it while its commit writes. For any thread.
  std::optional<pid_t> writer_mutex_holder() const;

  // Frees the writer mutex that the lock file says `holder` holds, while a commit waits for it, where that
  // thread has ended or is another of this daemon's: only this daemon writes the store, and only the thread
  // that commits takes the mutex. For any thread.
  bool free_writer_mutex(pid_t holder, uint64_t named_since) const;

  // The reader of the oldest commit, which keeps LMDB from using again any page that a later commit freed.
  std::optional<StoreReader> oldest_reader() const;

 private:
  LmdbResult<> mend_lock_file() const;
  void mend_reader_table();
  LmdbResult<> extend_to_recorded_length();

  std::string path_;
  Fd writer_lock_;  // Declared before the environment, so that it is held until that is closed.
  LmdbEnvironment environment_;
  MappedPages mapped_pages_;
  mutable pid_t committer_ = 0;  // The thread of the last commit, which other threads read atomically.
  WarningLimiter reader_count_warning_;
  WarningLimiter readers_mutex_warning_;
  WarningLimiter own_slots_warning_;
  WarningLimiter writer_mutex_warning_;
};

// Takes the lock that keeps other daemons out. A damaged store is moved aside and an empty one begun.
Result<StateStore> open_store(const StoreConfig& config);

}  // namespace glanth
