#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/overloaded.h"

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

IoResult<struct stat> file_status(const std::string& path) {
  TRY(refuse_nul(path));
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return fail_errno();
  return status;
}

IoResult<FileIdentity> file_identity(const std::string& path) {
  TRY_ASSIGN(const struct stat status, file_status(path));
  return FileIdentity{.dev = status.st_dev, .ino = status.st_ino};
}

IoResult<OpenFile> open_file(const std::string& path) {
  TRY(refuse_nul(path));
  OpenFile file{};
  TRY_ASSIGN(file.fd, Fd::adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
  if (::fstat(file.fd.get(), &file.status) != 0) return fail_errno();
  return file;
}

Result<OpenFile, FileReadError> open_regular_file(const std::string& path) {
  TRY_ASSIGN(OpenFile file, open_file(path));
  if (!S_ISREG(file.status.st_mode)) return std::unexpected(NotRegular{});
  return file;
}

Result<std::string, FileReadError> read_file_capped(const Fd& file, size_t cap) {
  std::string bytes;
  std::array<char, 16384> chunk{};
  while (bytes.size() <= cap) {
    const size_t wanted = std::min(chunk.size() - 1, cap - bytes.size()) + 1;
    const ssize_t count = ::read(file.get(), chunk.data(), wanted);
    if (count == 0) return bytes;
    if (count > 0) {
      bytes.append(chunk.data(), count);
    } else if (errno != EINTR) {
      return fail_errno();
    }
  }
  return std::unexpected(TooLarge{cap});
}

Result<std::string, FileReadError> open_capped(const std::string& path, size_t cap) {
  TRY_ASSIGN(const OpenFile file, open_regular_file(path));
  return read_file_capped(file.fd, cap);
}

Result<std::string> read_absolute_file(const std::string& path, size_t cap) {
  TRY(require_absolute(path));
  auto bytes = open_capped(path, cap);
  if (bytes) return *std::move(bytes);
  const auto* io = std::get_if<IoError>(&bytes.error());
  if (!io) return std::unexpected(file_read_error_text(bytes.error()));
  if (io->is(ENOENT)) return fail("file not found");
  return fail("cannot read: {}", io->description());
}

Result<> require_absolute(std::string_view path) {
  if (!path.starts_with('/')) return fail("not an absolute path");
  return {};
}

}  // namespace glanth
