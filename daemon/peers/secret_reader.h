// Follows the secret file while the daemon runs, and turns a new secret into a rotation. It reads on the
// blocking pool and beside the peer task, which a file that hangs or is broken therefore never holds up or
// deprives of its keys. It belongs to the peer task's loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "daemon/config/secret_file.h"
#include "daemon/log/warning_limiter.h"
#include "daemon/peers/record_keeper.h"
#include "daemon/peers/secrets.h"
#include "runtime/job.h"

namespace glanth {

class SecretReader {
 public:
  using Read = std::function<Result<SecretBytes>(const std::string& path)>;

  // The secrets and the keeper must outlive it.
  SecretReader(PeerSecrets& secrets, RecordKeeper& record, Read read = check_secret_file)
      : secrets_(secrets), record_(record), read_(std::move(read)) {}
  SecretReader(const SecretReader&) = delete;
  SecretReader& operator=(const SecretReader&) = delete;

  // Reads this file at once and from now on, unless it does so already. A read of another file is dropped.
  void follow(const std::string& path);

 private:
  Task<> run();
  Task<> refresh_peer_secret();
  Task<> warn_of_slow_read(Instant started);
  void rotate_peer_secret(SecretBytes bytes);
  void warn(std::string_view problem);

  PeerSecrets& secrets_;
  RecordKeeper& record_;
  Read read_;
  std::filesystem::path path_;
  WarningLimiter warning_;
  Job job_;
};

}  // namespace glanth
