// An open store file, shared by every handle of the process that reads it: LMDB's locks belong to the
// process, so closing a second environment on a lock file would take the first one's readers off the table,
// and the daemon could reuse pages under them. Any thread may use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/file.h"
#include "clients/select/read_result.h"
#include "clients/select/sharded_mutex.h"
#include "format/lmdb.h"

namespace glanth {

// What one lookup needs, copied out of one transaction.
struct ServiceKeys {
  uint64_t commit;
  std::optional<std::string> schema_version;
  std::optional<std::string> heartbeat;
  std::optional<std::string> record;
  std::optional<std::string> site;
};

class ClientStore {
 public:
  // The store that is now at the path. One that it has replaced is closed first, for all who hold it, if
  // the two have the same lock file. A file that is too short is given `length_retries` pauses to grow.
  static ReadResult<std::shared_ptr<ClientStore>> open(const std::string& path, unsigned length_retries);

  ClientStore(LmdbEnvironment environment, FileIdentity file, std::optional<FileIdentity> lock_file);

  const FileIdentity& file() const { return file_; }

  // False once it is closed, and in a child of the process that opened it, which holds none of its locks.
  bool is_usable() const;

  // Whether nothing has been written since that commit. Makes no system call, and reads only the header.
  bool is_at(uint64_t commit) const;

  // Nothing if the store is not usable, as one that has been cut short no longer is. `path` is the caller's
  // name for the file.
  ReadResult<std::optional<ServiceKeys>> read_service_keys(const std::string& path, std::string_view service);

 private:
  std::shared_ptr<ClientStore> hold();
  static void release(ClientStore* store);

  std::optional<ReadResult<ServiceKeys>> read_keys_shared(const std::string& path,
                                                          std::string_view service) const;
  bool is_inherited() const;
  void close();
  ReadResult<> adopt_map_size(const std::string& path);

  const FileIdentity file_;
  const std::optional<FileIdentity> lock_file_;  // A read-only file system may have none.
  const pid_t opener_;

  mutable ShardedMutex mutex_;  // Exclusive while the map moves or goes.
  std::optional<LmdbEnvironment> environment_;

  size_t holders_ = 0;  // Under the lock of the list of open stores.
};

}  // namespace glanth
