/*
 * Decides whether a file may serve as a peer secret, and reads it. check_secret_file does the
 * blocking work: it opens the file, judges its owner and mode, then reads and measures the
 * contents. The other three functions run that check through FileLooks, all with the same
 * judge_secret_file, so that a look begun by one is the look that the others ask about.
 */
#include "daemon/config/secret_file.h"

#include <unistd.h>

#include "base/file.h"
#include "runtime/file_look.h"

namespace glanth {
namespace {

constexpr size_t kMinSecretSize = 32;
constexpr size_t kMaxFileSize = 65536;

Result<> check_status(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return fail("{} is not a regular file", path);
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
    return fail("{} is owned by uid {}, not root or the user running glanth (uid {})", path, status.st_uid,
                ::geteuid());
  }
  // Reading by the group is allowed: mode 0640 passes, while 0644 fails here and 0660 fails the
  // next test.
  if (status.st_mode & S_IROTH) return fail("{} must not be readable by other users (chmod o-r)", path);
  if (status.st_mode & (S_IWGRP | S_IWOTH)) {
    return fail("{} must not be writable by group or other users (chmod go-w)", path);
  }
  return {};
}

// Drops the secret and passes on only the verdict, so that a look holds no secret in its result.
Result<> judge_secret_file(const std::string& path) {
  TRY(check_secret_file(path));
  return {};
}

}  // namespace

Result<Result<>, NotReadInTime> look_at_secret_file(const std::string& path) {
  return FileLooks<judge_secret_file>::look(path);
}

std::shared_ptr<const void> start_secret_file_look(const std::string& path) {
  return FileLooks<judge_secret_file>::start(path);
}

bool secret_file_look_hangs(const std::string& path) {
  return FileLooks<judge_secret_file>::hangs(path);
}

Result<SecretBytes> check_secret_file(const std::string& path) {
  if (!path.starts_with('/')) return fail("must be an absolute path");
  const auto file = open_file(path);
  if (!file) return fail("cannot read {}: {}", path, file.error());
  // Judges the status that came with the opened file, with no second lookup of the path, and
  // before any content is read.
  TRY(check_status(path, file->status));

  auto secret = read_secret_capped(*file, kMaxFileSize);
  if (!secret) {
    if (const auto* io = std::get_if<IoError>(&secret.error())) return fail("cannot read {}: {}", path, *io);
    return fail("{} is too large (more than {} bytes)", path, kMaxFileSize);
  }
  // Removed before the size is tested: 32 characters and a line feed pass, 31 and a line feed do
  // not. A second line feed would count as part of the secret.
  if (secret->view().ends_with('\n')) secret->resize(secret->size() - 1);
  if (secret->size() < kMinSecretSize) {
    return fail("secret must be at least {} bytes (has {})", kMinSecretSize, secret->size());
  }
  return *std::move(secret);
}

}  // namespace glanth
