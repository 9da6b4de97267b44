/*
 * Makes errors and words them for people. An error from the system keeps its errno and no text;
 * the other kinds keep a text and the number 0, and both wordings depend on that split.
 */
#include "base/io_error.h"

#include <cerrno>
#include <system_error>

namespace glanth {

IoError IoError::from_errno() {
  // errno must still be that of the failed call, so nothing that may set it can run in between.
  return os(errno);
}

IoError IoError::unexpected_eof(std::string text) {
  return {Kind::UnexpectedEof, 0, std::move(text)};
}

IoError IoError::invalid_input(std::string text) {
  return {Kind::InvalidInput, 0, std::move(text)};
}

IoError IoError::tls(std::string text) {
  return {Kind::Tls, 0, std::move(text)};
}

std::string IoError::to_string() const {
  if (kind_ != Kind::Os) return text_;
  return fmt::format("{} (os error {})", std::generic_category().message(number_), number_);
}

std::string_view IoError::description() const {
  // Invalid input is worded as EINVAL. End-of-file and TLS errors have the number 0, which matches
  // no case, so they come out as "uncategorized error"; their own text shows only in to_string().
  switch (kind_ == Kind::InvalidInput ? EINVAL : number_) {
    case EPERM:
    case EACCES: return "permission denied";
    case ENOENT: return "entity not found";
    case EINTR: return "operation interrupted";
    case EIO: return "input/output error";
    case ENOMEM: return "out of memory";
    case EBUSY: return "resource busy";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid input parameter";
    case ENFILE:
    case EMFILE: return "too many open files";
    case EAGAIN: return "operation would block";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENAMETOOLONG: return "invalid filename";
    case ESTALE: return "stale network file handle";
    default: return "uncategorized error";
  }
}

bool is_local_failure(const IoError& error) {
  // `is` matches system errors alone, so a TLS failure is never counted as local.
  return error.is(ENOMEM) || error.is(ENFILE) || error.is(EMFILE) || error.is(EADDRNOTAVAIL) ||
         error.is(ENOBUFS);
}

IoResult<> refuse_nul(std::string_view path) {
  if (!path.contains('\0')) return {};
  return std::unexpected(IoError::invalid_input("file name contained an unexpected NUL byte"));
}

}  // namespace glanth
