/*
 * Opens, judges and reads files named by a path. Opening goes from `open_file`, which takes the
 * status from the open descriptor, through the regular-file test to one capped read loop, so the
 * type and size that are checked belong to the very file that is read, even if the path is
 * replaced meanwhile. The string and secret variants share that loop. Failures stay typed until
 * the absolute-path functions turn them into text.
 */
#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/overloaded.h"
#include "base/user_namespace.h"

namespace glanth {

FileStamp FileStamp::of(const struct stat& status) {
  return {.dev = status.st_dev,
          .ino = status.st_ino,
          .len = status.st_size,
          .mtime = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
          .ctime = {status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
}

std::string file_read_error_text(const FileReadError& error) {
  return std::visit(
      Overloaded{
          [](const IoError& io) { return std::string(io.description()); },
          [](NotRegular) { return std::string("not a regular file"); },
          [](TooLarge large) { return fmt::format("file is too large (more than {} bytes)", large.cap); },
      },
      error);
}

std::string not_read_in_time_text(NotReadInTime late) {
  // Rounds to the nearest millisecond, so 1.6ms reads as 2ms.
  const auto millis = std::chrono::round<std::chrono::milliseconds>(late.allowed).count();
  return fmt::format("not read within {}ms; is its file system hung?", millis);
}

std::string late_file_text(std::string_view option, std::string_view path, NotReadInTime late) {
  return fmt::format("{}: {}: {}", option, path, not_read_in_time_text(late));
}

std::optional<OwnershipProblem> unsafe_ownership(const struct stat& status) {
  // One of the two bits is enough: 0664 is reported, 0644 goes on to the owner. ALLPERMS drops the
  // file type, so a regular file's 0100664 prints as 0664.
  if (status.st_mode & (S_IWGRP | S_IWOTH)) {
    return UnsafeOwnership{
        fmt::format("writable by group or others (mode {:04o})", status.st_mode & ALLPERMS), "chmod g-w,o-w"};
  }
  return unsafe_owner(status);
}

std::optional<OwnershipProblem> unsafe_owner(const struct stat& status) {
  if (status.st_uid == 0 || status.st_uid == ::geteuid()) return std::nullopt;
  std::string problem = fmt::format("owned by uid {}, not root or the user running glanth (uid {})",
                                    status.st_uid, ::geteuid());
  if (is_unmapped_owner(status.st_uid)) {
    return UnmappedOwner{std::move(problem),
                         fmt::format("uid {} is how this user namespace shows an owner that it does not map: "
                                     "root outside it, or any other user",
                                     status.st_uid)};
  }
  return UnsafeOwnership{std::move(problem), "chown root"};
}

IoResult<struct stat> file_status(const std::string& path) {
  TRY(refuse_nul(path));
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return fail_errno();
  return status;
}

IoResult<struct stat> link_status(const std::string& path) {
  TRY(refuse_nul(path));
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return fail_errno();
  return status;
}

IoResult<FileIdentity> file_identity(const std::string& path) {
  // Follows symbolic links, so a link and its target have the same identity.
  TRY_ASSIGN(const struct stat status, file_status(path));
  return FileIdentity{.dev = status.st_dev, .ino = status.st_ino};
}

IoResult<OpenFile> open_file(const std::string& path) {
  TRY(refuse_nul(path));
  OpenFile file{};
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one; O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  TRY_ASSIGN(file.fd, Fd::adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
  // The error is taken from errno before `file` is destroyed, so closing the descriptor cannot
  // change it.
  if (::fstat(file.fd.get(), &file.status) != 0) return fail_errno();
  return file;
}

Result<OpenFile, FileReadError> open_regular_file(const std::string& path) {
  TRY_ASSIGN(OpenFile file, open_file(path));
  if (!S_ISREG(file.status.st_mode)) return std::unexpected(NotRegular{});
  return file;
}

namespace {

// Reads straight into the buffer, which is sized for the file as it stands, so that there is no chunk to copy
// from and, unless the file grows meanwhile, no smaller buffer left behind.
template <typename Bytes>
Result<Bytes, FileReadError> read_capped_into(const OpenFile& file, size_t cap) {
  constexpr size_t kChunk = 16384;
  // One byte more than the cap shows that the file is too large.
  const auto and_one = [](size_t size) { return size == SIZE_MAX ? size : size + 1; };
  const off_t expected = std::max<off_t>(file.status.st_size, 0);
  Bytes bytes;
  // The spare byte lets the end be found without growing: for 100 bytes under a cap of 1000, at
  // least 101 are reserved, one read takes 100, and the next still has room and returns 0.
  bytes.reserve(and_one(std::min(static_cast<size_t>(expected), cap)));
  // Exactly `cap` bytes still pass, as one more read is made and returns 0; with a cap of 10, an
  // eleventh byte ends the loop and gives TooLarge.
  while (bytes.size() <= cap) {
    const size_t used = bytes.size();
    const size_t allowed = and_one(cap - used);
    // A full buffer grows by its own size or by kChunk, whichever is more, but asks for no more
    // than one byte over the cap. This leaves `wanted` at least 1, so a count of 0 can only mean
    // the end of the file.
    if (used == bytes.capacity()) bytes.reserve(used + std::min(std::max(used, kChunk), allowed));
    const size_t wanted = std::min(bytes.capacity() - used, allowed);
    bytes.resize(used + wanted);
    const ssize_t count = ::read(file.fd.get(), bytes.data() + used, wanted);
    // Saved at once, as the resize could change errno.
    const int error = errno;
    // Drops the tail that the read did not fill; after a failure that is all of it, and the
    // earlier bytes stay.
    bytes.resize(used + static_cast<size_t>(std::max<ssize_t>(count, 0)));
    if (count == 0) return bytes;
    if (count < 0 && error != EINTR) return std::unexpected(IoError::os(error));
  }
  return std::unexpected(TooLarge{cap});
}

}  // namespace

Result<std::string, FileReadError> read_file_capped(const OpenFile& file, size_t cap) {
  return read_capped_into<std::string>(file, cap);
}

Result<SecretBytes, FileReadError> read_secret_capped(const OpenFile& file, size_t cap) {
  return read_capped_into<SecretBytes>(file, cap);
}

Result<std::string, FileReadError> open_capped(const std::string& path, size_t cap) {
  TRY_ASSIGN(const OpenFile file, open_regular_file(path));
  return read_file_capped(file, cap);
}

Result<SecretBytes, FileReadError> open_secret_capped(const std::string& path, size_t cap) {
  TRY_ASSIGN(const OpenFile file, open_regular_file(path));
  return read_secret_capped(file, cap);
}

std::unexpected<std::string> absolute_file_failure(const FileReadError& error) {
  const auto* io = std::get_if<IoError>(&error);
  if (!io) return std::unexpected(file_read_error_text(error));
  if (io->is(ENOENT)) return fail("file not found");
  return fail("cannot read: {}", io->description());
}

Result<std::string> read_absolute_file(const std::string& path, size_t cap) {
  // Checked first, so a relative path fails before the file system is touched.
  TRY(require_absolute(path));
  auto bytes = open_capped(path, cap);
  if (!bytes) return absolute_file_failure(bytes.error());
  return *std::move(bytes);
}

Result<SecretBytes> read_absolute_secret(const std::string& path, size_t cap) {
  TRY(require_absolute(path));
  auto bytes = open_secret_capped(path, cap);
  if (!bytes) return absolute_file_failure(bytes.error());
  return *std::move(bytes);
}

Result<> require_absolute(std::string_view path) {
  // An empty path is refused too.
  if (!path.starts_with('/')) return fail("not an absolute path");
  return {};
}

}  // namespace glanth
