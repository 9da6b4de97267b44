// Reading the files that a configuration names: regular files only, up to a cap, and without hanging on
// a FIFO or a device.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace glanth {

// One version of a file. Rewriting it, replacing it or changing its attributes gives another stamp.
struct FileStamp {
  uint64_t dev;
  uint64_t ino;
  int64_t len;
  std::pair<int64_t, int64_t> mtime;
  std::pair<int64_t, int64_t> ctime;

  static FileStamp of(const struct stat& status);
  auto operator<=>(const FileStamp&) const = default;
};

// Which file a name leads to. Only putting another file in its place changes that.
struct FileIdentity {
  uint64_t dev;
  uint64_t ino;

  bool operator==(const FileIdentity&) const = default;
};

struct NotRegular {};
struct TooLarge {
  size_t cap;
};
using FileReadError = std::variant<IoError, NotRegular, TooLarge>;

std::string file_read_error_text(const FileReadError& error);

// How long a check waits for a file: until its deadline, which its time-out of `span` set, and no longer than
// until a read in flight that it joins has run for `span`.
struct ReadLimit {
  Instant deadline = Instant::max();
  Duration span = Duration::max();
};

// A read that had not ended within the time that its reader allowed: this host's failure, never the target's.
struct NotReadInTime {
  Duration allowed;

  bool operator==(const NotReadInTime&) const = default;
};

// "not read within {}ms; is its file system hung?", for after the option and the file's path.
std::string not_read_in_time_text(NotReadInTime late);

// "{option}: {path}: not read within …": the path too, as the file may be one of many on a file system that
// hangs.
std::string late_file_text(std::string_view option, std::string_view path, NotReadInTime late);

// What keeps a validator from accepting a file: a problem with it, or a read that had not ended in time.
// A validation takes a file of the second kind as it stands, and leaves it to the checks that read it.
using FileProblem = std::variant<std::string, NotReadInTime>;
using FileVerdict = Result<void, FileProblem>;

struct OpenFile {
  Fd fd;
  struct stat status;
};

// Who besides root and this user could change a file: a configuration or a program that the daemon runs
// lets whoever can write it act as the daemon.
struct UnsafeOwnership {
  std::string problem;   // "writable by group or others (mode 0664)"
  std::string_view fix;  // The command that mends it, before the file's name.
};

// An owner that this user namespace does not map: root outside it, or any other user. Nothing inside the
// namespace can tell which, or change it.
struct UnmappedOwner {
  std::string problem;  // As for any other owner.
  std::string hint;     // What its uid stands for, in place of a fix that could not help.
};

using OwnershipProblem = std::variant<UnsafeOwnership, UnmappedOwner>;

// The mode is judged first, so a file that is both gets the owner's problem once its mode is mended.
// Examines the user namespace for an owner that is neither root nor this user, so it may block briefly.
std::optional<OwnershipProblem> unsafe_ownership(const struct stat& status);

// The owner alone, as for a symbolic link, whose mode means nothing.
std::optional<OwnershipProblem> unsafe_owner(const struct stat& status);

IoResult<struct stat> file_status(const std::string& path);

// Of a symbolic link itself, not of what it leads to.
IoResult<struct stat> link_status(const std::string& path);

IoResult<FileIdentity> file_identity(const std::string& path);

// Opens a file of any type for reading.
IoResult<OpenFile> open_file(const std::string& path);

Result<OpenFile, FileReadError> open_regular_file(const std::string& path);

// The buffer is sized by the status, which a file that grows meanwhile outruns at some cost.
Result<std::string, FileReadError> read_file_capped(const OpenFile& file, size_t cap);

Result<std::string, FileReadError> open_capped(const std::string& path, size_t cap);

// The same for the bytes of a secret, which leave no copy behind them.
Result<SecretBytes, FileReadError> read_secret_capped(const OpenFile& file, size_t cap);
Result<SecretBytes, FileReadError> open_secret_capped(const std::string& path, size_t cap);

// `open_capped` for validating an option, with the failure worded for whoever wrote that option.
Result<std::string> read_absolute_file(const std::string& path, size_t cap);
Result<SecretBytes> read_absolute_secret(const std::string& path, size_t cap);

// How they word a failure to read.
std::unexpected<std::string> absolute_file_failure(const FileReadError& error);

Result<> require_absolute(std::string_view path);

}  // namespace glanth
